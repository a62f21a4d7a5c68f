#include "core/dataset/intermediates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quelt {
namespace {

TEST(IntermediateDifference, DistancesOfDifferences) {
  struct Case {
    const char* name;
    OwnedCell difference;
    OwnedCell distance;
  };
  const std::vector<Case> cases = {
      {"equal dates differ by 0", std::int64_t{0}, std::int64_t{0}},
      {"a negative day count", std::int64_t{-12}, std::int64_t{12}},
      {"the smallest int64 saturates", std::numeric_limits<std::int64_t>::min(),
       std::numeric_limits<std::int64_t>::max()},
      {"a negative float", -2.5, 2.5},
      {"an overflow to infinity is no distance", -HUGE_VAL, Missing{}},
      {"NaN is no distance", std::nan(""), Missing{}},
      {"a missing difference stays missing", Missing{}, Missing{}},
      {"text is no distance", std::string("P1D"), Missing{}},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(absolute_difference_value(entry.difference), entry.distance) << entry.name;
  }
}

}  // namespace
}  // namespace quelt
