/*
 * Checks row count bounds, column selections and window output columns against literal inputs with
 * exact expected results. Bounds come as decimal text or as integers, and either form may be
 * negative or absent while the count itself is unsigned. Selection checks return one of several
 * outcome values, so the tests compare the whole outcome, including the numbers it reports. The
 * tests share no state and can run in any order.
 */
#include "core/dataset/count_bounds.h"

#include "core/document/document.h"

#include <gtest/gtest.h>

#include <vector>

namespace quelt {
namespace {

TEST(CountBounds, BoundTextsCompareBySignLengthAndBytes) {
  EXPECT_EQ(compare_count_text("-5", 0), std::strong_ordering::less);
  EXPECT_EQ(compare_count_text("10", 9), std::strong_ordering::greater);
  EXPECT_EQ(compare_count_text("9", 10), std::strong_ordering::less);
  EXPECT_EQ(compare_count_text("18446744073709551615", UINT64_MAX), std::strong_ordering::equal);
  // This 24-digit text has no 64-bit value, so the comparison must not depend on parsing it into
  // one.
  EXPECT_EQ(compare_count_text("123456789012345678901234", UINT64_MAX), std::strong_ordering::greater);
  for (const char* good : {"0", "-12", "7"}) EXPECT_TRUE(is_canonical_integer_text(good)) << good;
  // Ordering by length needs one spelling per number: "007" is longer than "10" yet smaller.
  for (const char* bad : {"007", "-0", "-", "", "1a", "+1"}) {
    EXPECT_FALSE(is_canonical_integer_text(bad)) << bad;
  }
}

TEST(CountBounds, RowCountsPassTheirBounds) {
  EXPECT_TRUE(row_count_passes(TextRowCountBounds{"0", "0"}, 0));
  // A negative maximum refuses even a count of 0, while a negative minimum admits it.
  EXPECT_FALSE(row_count_passes(TextRowCountBounds{std::nullopt, "-1"}, 0));
  EXPECT_TRUE(row_count_passes(TextRowCountBounds{"-3", std::nullopt}, 0));
  EXPECT_FALSE(row_count_passes(TextRowCountBounds{"99999999999999999999999", std::nullopt}, UINT64_MAX));
  EXPECT_TRUE(row_count_passes(IntegerRowCountBounds{-1, std::nullopt}, 0));
  EXPECT_FALSE(row_count_passes(IntegerRowCountBounds{std::nullopt, -1}, 0));
  EXPECT_FALSE(row_count_passes(IntegerRowCountBounds{2, 5}, 6));

  // An empty group has the fraction 0.
  EXPECT_FALSE(grouped_row_count_passes({0.5, std::nullopt, std::nullopt, std::nullopt}, 0, 0));
  EXPECT_TRUE(grouped_row_count_passes({std::nullopt, 0.5, std::nullopt, std::nullopt}, 0, 0));
  // 1 of 2 gives exactly 0.5, so both fraction bounds are inclusive. The text bounds apply to the
  // 1, not to the total of 2.
  EXPECT_TRUE(grouped_row_count_passes({0.5, 0.5, "1", "1"}, 1, 2));
  EXPECT_FALSE(grouped_row_count_passes({std::nullopt, std::nullopt, "2", std::nullopt}, 1, 2));
  EXPECT_FALSE(grouped_row_count_passes({std::nullopt, std::nullopt, std::nullopt, "-1"}, 0, 2));
}

TEST(CountBounds, ColumnSelections) {
  using namespace column_selection;
  const std::vector<std::uint64_t> repeated{2, 0, 2};
  EXPECT_EQ(check_column_selection(repeated, 3, 10, 0), ColumnSelection(Repeated{2, 2}));
  const std::vector<std::uint64_t> beyond{0, 3};
  // Index 1 holds column 3, but three columns allow only 0 to 2.
  EXPECT_EQ(check_column_selection(beyond, 3, 10, 0), ColumnSelection(OutOfRange{1, 3}));
  // Emptiness is reported even though 5000 columns would exceed the limit of 1024.
  EXPECT_EQ(check_column_selection({}, 5000, 10, 0), ColumnSelection(Empty{}));
  const std::vector<std::uint64_t> one{0};
  EXPECT_EQ(check_column_selection(one, 1025, 1, 0),
            ColumnSelection(LimitExceeded{"columns", 1024, 1025}));
  EXPECT_EQ(check_column_selection(one, 1, 10'000'001, 0),
            ColumnSelection(LimitExceeded{"table_rows", 10'000'000, 10'000'001}));
  // Columns and rows are each within their own limits here; only their product, 640,001,000, is
  // too large.
  EXPECT_EQ(check_column_selection(one, 1000, 640'001, 0),
            ColumnSelection(LimitExceeded{"table_cells", 640'000'000, 640'001'000}));
  EXPECT_EQ(check_column_selection(one, 1000, 640'001, 5), ColumnSelection(Selected{}));
}

TEST(CountBounds, WindowOutputColumnsTakeTheirKindsFromTheSource) {
  const std::vector<DatasetColumn> input{{"USUBJID", 2}, {"AVAL", 4}};
  const std::vector<DatasetColumn> source{{"X", 3}, {"Y", 5}};
  const std::vector<WindowResultColumn> results{{"LAST", 1}, {"FIRST", 0}};
  // Results name their source column by position: LAST takes position 1, kind 5, and FIRST
  // position 0, kind 3. They follow the two input columns, so they land at indexes 2 and 3.
  const auto output = window_output_columns(results, input, source);
  ASSERT_TRUE(output.has_value());
  ASSERT_EQ(output->size(), 4u);
  EXPECT_EQ((*output)[2].name, "LAST");
  EXPECT_EQ((*output)[2].kind, 5);
  EXPECT_EQ((*output)[3].kind, 3);

  struct Refused {
    const char* what;
    std::vector<WindowResultColumn> results;
  };
  // Each entry breaks a single rule, so a failure points at that rule.
  const std::vector<Refused> refused{
      {"a position beyond the source", {{"LAST", 2}}},
      {"a result named like an input column", {{"AVAL", 0}}},
      {"two results of one name", {{"N", 0}, {"N", 1}}},
      {"an empty name", {{"", 0}}},
  };
  for (const Refused& row : refused) {
    EXPECT_EQ(window_output_columns(row.results, input, source), std::nullopt) << row.what;
  }
}

}  // namespace
}  // namespace quelt
