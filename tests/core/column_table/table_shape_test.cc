/*
 * Exercises check_table_shape, which either returns the table's shape with the ordinal appended as
 * a last Int column or returns one refusal. The ordinal counts towards the column and cell limits,
 * so the numbers below are one column higher than the input lists.
 */
#include "core/column_table/table_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

namespace refusal = table_shape_refusal;

// Names run C0, C1 and so on without repeats, so a wide table can be refused for its size but not
// for its names.
std::vector<ColumnField> numbered_columns(std::size_t count) {
  std::vector<ColumnField> columns;
  for (std::size_t index = 0; index < count; ++index) {
    columns.push_back(ColumnField{"C" + std::to_string(index), ColumnKind::Str});
  }
  return columns;
}

TEST(TableShape, AddsTheOrdinalAsAnIntColumn) {
  const std::vector<ColumnField> columns = {{"USUBJID", ColumnKind::Str},
                                            {"AGE", ColumnKind::Int}};
  const auto shape = check_table_shape(columns, 3, "SEQ");
  ASSERT_TRUE(shape.has_value());
  EXPECT_EQ(shape->rows, 3u);
  EXPECT_EQ(shape->columns, (std::vector<ColumnField>{{"USUBJID", ColumnKind::Str},
                                                      {"AGE", ColumnKind::Int},
                                                      {"SEQ", ColumnKind::Int}}));
  // Names differing only in case are different names.
  EXPECT_TRUE(check_table_shape(columns, 3, "age").has_value());
}

TEST(TableShape, Refusals) {
  // With the ordinal this makes 1,024 columns, and 1,024 * 625,000 is 640,000,000 cells. Both sit
  // exactly on their limits, which are inclusive.
  const auto wide = numbered_columns(1'023);
  EXPECT_TRUE(check_table_shape(wide, 625'000, "SEQ").has_value());
  struct Case {
    const char* name;
    std::vector<ColumnField> columns;
    std::uint64_t rows;
    std::string ordinal;
    TableShapeRefusal refusal;
  };
  // The first case also breaks the size limits, which shows that the ordinal's name is checked
  // before them. One more row than the accepted table adds 1,024 cells, hence 640,001,024.
  // InvalidName carries the position of the bad column, and for a repeated name that is the later
  // one.
  const Case cases[] = {
      {"an empty name before any limit", numbered_columns(2'000), 20'000'000, "",
       refusal::InvalidName{}},
      {"a duplicate", {{"SEQ", ColumnKind::Str}}, 1, "SEQ", refusal::Duplicate{}},
      {"too many columns", numbered_columns(1'024), 1, "SEQ",
       LimitExceeded{"columns", 1'024, 1'025}},
      {"too many rows", {}, 10'000'001, "SEQ", LimitExceeded{"table_rows", 10'000'000, 10'000'001}},
      {"too many cells", wide, 625'001, "SEQ",
       LimitExceeded{"table_cells", 640'000'000, 640'001'024}},
      {"an empty column name", {{"A", ColumnKind::Str}, {"", ColumnKind::Int}}, 1, "SEQ",
       refusal::InvalidName{1}},
      {"a repeated column name", {{"A", ColumnKind::Str}, {"A", ColumnKind::Int}}, 1, "SEQ",
       refusal::InvalidName{1}},
  };
  for (const Case& c : cases) {
    const auto shape = check_table_shape(c.columns, c.rows, c.ordinal);
    ASSERT_FALSE(shape.has_value()) << c.name;
    EXPECT_EQ(shape.error(), c.refusal) << c.name;
  }
}

}  // namespace
}  // namespace quelt
