/*
 * Checks how two scalar cells are ordered, through a table of pairs whose results pass through one
 * helper that turns an order or a refusal into a single word. Text, numbers, dates and date-times
 * are ordered within their own family. Booleans and pairs from different families are refused, and
 * a missing cell on either side is refused with an error of its own. A NaN gives neither an order
 * nor a refusal but an exception.
 */
#include "core/value/scalar_order.h"

#include "core/internal_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace quelt {
namespace {

// The error is handled first because the order may be read only when the result holds one.
std::string describe(const ScalarOrder& order) {
  if (!order) return std::string(scalar_order_error_text(order.error()));
  if (*order < 0) return "less";
  if (*order > 0) return "greater";
  return "equal";
}

TEST(ScalarOrder, OrdersPairsOfOneFamily) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // 2^63 is exact as a double, while kMax, 2^63 - 1, would round up to it. Comparing through a
  // plain conversion to double would call the two equal, where the table expects less. Likewise
  // 9007199254740993 (2^53 + 1) would round to 9007199254740992.
  constexpr double kTwo63 = 9223372036854775808.0;
  const std::string less = "less";
  const std::string equal = "equal";
  const std::string greater = "greater";
  const std::string none = "IncompatibleTypes";
  const std::string missing = "MissingOperand";
  struct Case {
    CellRef left;
    CellRef right;
    std::string expected;
  };
  const Case cases[] = {
      {std::string_view("ab"), std::string_view("abc"), less},
      {std::string_view("B"), std::string_view("a"), less},
      {std::string_view("\xc3\xa9"), std::string_view("z"), greater},  // bytes are unsigned
      {std::string_view(""), std::string_view(""), equal},
      {std::int64_t{-2}, std::int64_t{1}, less},
      {1.5, 1.25, greater},
      {-0.0, 0.0, equal},
      {std::int64_t{1}, 1.0, equal},
      {1.0, std::int64_t{1}, equal},
      {std::int64_t{1}, 1.5, less},
      {std::int64_t{-1}, -0.5, less},
      {std::int64_t{0}, -0.0, equal},
      {std::int64_t{9007199254740993}, 9007199254740992.0, greater},
      {9007199254740992.0, std::int64_t{9007199254740993}, less},
      {std::int64_t{kMax}, kTwo63, less},
      {kTwo63, std::int64_t{kMax}, greater},
      {std::int64_t{kMin}, -kTwo63, equal},
      {std::int64_t{kMin}, std::nextafter(-kTwo63, -1e300), greater},
      {std::int64_t{kMin}, -std::numeric_limits<double>::infinity(), greater},
      {std::int64_t{kMax}, std::numeric_limits<double>::infinity(), less},
      {CalendarDate{2020, 1, 31}, CalendarDate{2020, 2, 1}, less},
      {DateTime{{2020, 1, 1}, 0, 0, 1}, DateTime{{2020, 1, 1}, 0, 0, 0}, greater},
      {true, true, none},
      {true, std::int64_t{1}, none},
      {CalendarDate{2020, 1, 1}, DateTime{{2020, 1, 1}, 0, 0, 0}, none},
      {std::string_view("1"), std::int64_t{1}, none},
      {std::int64_t{1}, CalendarDate{2020, 1, 1}, none},
      {std::string_view("Z"), std::string_view("a"), less},
      {std::string_view("b"), std::string_view("abc"), greater},
      {false, true, none},
      {Missing{}, Missing{}, missing},
      {Missing{}, std::int64_t{1}, missing},
      {true, Missing{}, missing},
      {std::string_view("a"), Missing{}, missing},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The row's index, counted from zero, is the label a failing pair prints.
    EXPECT_EQ(describe(compare_scalar_values(c.left, c.right)), c.expected) << i;
  }
  EXPECT_EQ(describe(compare_owned_cells(std::string("abc"), std::string("abd"))), less);
}

// A NaN never reaches a comparison as a value: cells hold finite floats.
TEST(ScalarOrder, NanIsABrokenInvariant) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is tried on the right against an integer and on the left against a float, so the mixed and
  // the float-only comparison must both throw.
  EXPECT_THROW((void)compare_scalar_values(std::int64_t{1}, nan), InternalError);
  EXPECT_THROW((void)compare_scalar_values(nan, 1.0), InternalError);
}

}  // namespace
}  // namespace quelt
