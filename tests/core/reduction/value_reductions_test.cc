/*
 * Pins down how cells are ordered and summed. compare_same_family_values ranks two cells by family
 * first and by value within a family, while sum_or_mean_values folds a list into one cell or a
 * failure that names the offending position.
 */
#include "core/reduction/value_reductions.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/internal_error.h"
#include "core/value/calendar.h"

namespace quelt {
namespace {

using Cells = std::vector<CellRef>;

TEST(SameFamilyOrder, FamiliesFirstThenValues) {
  const CalendarDate day = *new_calendar_date(2024, 1, 2);
  const Missing m;
  struct Case {
    CellRef left;
    CellRef right;
    std::strong_ordering order;
  };
  // Text ranks below numbers, so "z" comes before 1; ints and floats share one family, so 1 equals
  // 1.0.
  const Case cases[] = {
      {m, "a", std::strong_ordering::less},
      {"z", std::int64_t{1}, std::strong_ordering::less},
      {std::int64_t{1}, 1.0, std::strong_ordering::equal},
      {2.5, std::int64_t{2}, std::strong_ordering::greater},
      {day, true, std::strong_ordering::less},
      {false, true, std::strong_ordering::less},
      {"Z", "a", std::strong_ordering::less},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_same_family_values(c.left, c.right), c.order);
  // Two missing cells have no order here: the call throws instead of answering equal.
  EXPECT_THROW(compare_same_family_values(m, m), InternalError);
}

TEST(ValueReductions, SumKeepsIntsExactAndWidensToFloat) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(sum_or_mean_values(Cells{kMax, 1.0}, false, "S"),
            OwnedCell{static_cast<double>(kMax) + 1.0});
  EXPECT_EQ(sum_or_mean_values(Cells{Missing{}}, true, "S"), OwnedCell{Missing{}});
  // Once the float sum is out of range it stays missing, but kinds are still checked.
  EXPECT_EQ(sum_or_mean_values(Cells{1e308, 1e308, -1e308}, false, "S"), OwnedCell{Missing{}});
  // The sum overflows at position 1, yet the scan goes on and reports the text at position 2,
  // counted from zero.
  EXPECT_EQ(sum_or_mean_values(Cells{1e308, 1e308, "x"}, false, "S"),
            (std::unexpected(ValueReductionFailure(reduction_failure::NotNumeric{2, ValueKind::Str}))));
}

}  // namespace
}  // namespace quelt
