/*
 * Checks cut_interval on small tables of breaks and cells, where the result is the number of
 * breaks that lie before the value. With the right end closed, a break equal to the value is not
 * counted; otherwise it is.
 */
#include "core/reduction/cut_interval.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/internal_error.h"

namespace quelt {
namespace {

TEST(CutInterval, PlacesValuesByClosedEnd) {
  const std::vector<double> breaks = {10.0, 20.0};
  struct Case {
    CellRef value;
    bool right_closed;
    std::uint64_t interval;
  };
  const Case cases[] = {
      {10.0, true, 0},  {15.0, true, 1},  {20.0, true, 1},  {20.5, true, 2},
      {10.0, false, 1}, {20.0, false, 2}, {9.99, false, 0},
      // An int equal to a float break counts as equal.
      {std::int64_t{10}, true, 0},      {std::int64_t{10}, false, 1},
      // Compared exactly: 2^53 + 1 lies above the break 2^53.
      {std::int64_t{9007199254740993}, true, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_interval(breaks, c.value, c.right_closed), c.interval)
        << std::visit([](const auto& v) { return ::testing::PrintToString(v); }, c.value)
        << " right " << c.right_closed;
  }
  // A double holds 2^53 but not 2^53 + 1, so converting the cell would make it equal to the last
  // break and give 1; the exact comparison gives 2.
  const std::vector<double> wide = {10.0, 9007199254740992.0};
  EXPECT_EQ(cut_interval(wide, std::int64_t{9007199254740993}, true), 2u);
  // Without breaks there is a single interval, number 0.
  EXPECT_EQ(cut_interval({}, 5.0, true), 0u);
  const std::vector<double> one = {1.0};
  EXPECT_EQ(cut_interval(one, 0.0, true), 0u);
  EXPECT_EQ(cut_interval(one, 2.0, true), 1u);
}

TEST(CutInterval, BrokenDeclarationsAreInvariants) {
  // A break must be finite, and the cell, as the text further down shows, must be a number.
  const std::vector<double> infinite = {std::numeric_limits<double>::infinity()};
  EXPECT_THROW(cut_interval(infinite, 1.0, true), InternalError);
  const std::vector<double> breaks = {1.0};
  EXPECT_THROW(cut_interval(breaks, CellRef{"a"}, true), InternalError);
}

}  // namespace
}  // namespace quelt
