#include "core/value/scalar_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace quelt {
namespace {

std::string describe(std::partial_ordering order) {
  if (order == std::partial_ordering::less) return "less";
  if (order == std::partial_ordering::equivalent) return "equal";
  if (order == std::partial_ordering::greater) return "greater";
  return "unordered";
}

TEST(ScalarOrder, OrdersPairsOfOneFamily) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr double kTwo63 = 9223372036854775808.0;
  const auto less = std::partial_ordering::less;
  const auto equal = std::partial_ordering::equivalent;
  const auto greater = std::partial_ordering::greater;
  const auto none = std::partial_ordering::unordered;
  struct Case {
    CellRef left;
    CellRef right;
    std::partial_ordering expected;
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
      {std::int64_t{1}, std::numeric_limits<double>::quiet_NaN(), none},
      {CalendarDate{2020, 1, 31}, CalendarDate{2020, 2, 1}, less},
      {DateTime{{2020, 1, 1}, 0, 0, 1}, DateTime{{2020, 1, 1}, 0, 0, 0}, greater},
      {true, true, none},
      {true, std::int64_t{1}, none},
      {CalendarDate{2020, 1, 1}, DateTime{{2020, 1, 1}, 0, 0, 0}, none},
      {std::string_view("1"), std::int64_t{1}, none},
      {std::int64_t{1}, CalendarDate{2020, 1, 1}, none},
      {Missing{}, Missing{}, none},
      {Missing{}, std::int64_t{1}, none},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(describe(compare_scalar_values(c.left, c.right)), describe(c.expected)) << i;
  }
  EXPECT_EQ(compare_owned_cells(std::string("abc"), std::string("abd")),
            std::partial_ordering::less);
}

}  // namespace
}  // namespace quelt
