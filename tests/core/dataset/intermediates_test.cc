/*
 * Checks two functions that work on cells: one turns a signed difference into a distance, the
 * other applies a temporal operation to a source and a candidate value. The first test feeds a
 * table of differences straight in. The second builds a day and an hour operation and compares
 * whole outcomes, so a missing operand (an ordinary Missing cell) stays distinct from a refusal (a
 * Diagnostic).
 */
#include "core/dataset/intermediates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/calls/resolved_call.h"
#include "core/calls/temporal_options.h"
#include "core/dataset/temporal_operation.h"
#include "core/diagnostic/diagnostic_kind.h"

namespace quelt {
namespace {

TEST(IntermediateDifference, DistancesOfDifferences) {
  struct Case {
    const char* name;
    OwnedCell difference;
    OwnedCell distance;
  };
  // The int64 minimum has a magnitude of 2^63, one more than the maximum, so negating it would
  // overflow; the expected distance is the maximum instead.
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

TEST(IntermediateDifference, DeclaredDifferenceFromSourceToTarget) {
  const auto days = new_temporal_operation(
      TemporalVerb::with_calendar_unit(TemporalVerbCode::DiffDatesClosedRight, CalendarUnit::Day),
      {"AESTDT", "EXSTDT"}, "intermediates.EX.nearest.difference");
  const auto hours = new_temporal_operation(
      TemporalVerb::with_elapsed_unit(TemporalVerbCode::DiffDateTimes, ElapsedUnit::Hour),
      {"AESTDTM", "EXSTDTM"}, "intermediates.EX.nearest.difference");
  ASSERT_TRUE(days && hours);
  using Outcome = std::variant<OwnedCell, Diagnostic>;
  const CellRef march{CalendarDate{2024, 3, 10}};
  EXPECT_EQ(intermediate_difference(*days, march, march), Outcome(OwnedCell{std::int64_t{0}}));
  // The sign fixes the operand order: source 10 March less candidate 1 March is 9.
  EXPECT_EQ(intermediate_difference(*days, march, CalendarDate{2024, 3, 1}),
            Outcome(OwnedCell{std::int64_t{9}}));
  EXPECT_EQ(intermediate_difference(*days, march, Missing{}), Outcome(OwnedCell{Missing{}}));
  // 12:00:00 less 10:30:00 is 90 minutes, so hours keep their fraction as a float cell, 1.5, where
  // days are int64.
  EXPECT_EQ(intermediate_difference(*hours, DateTime{{2024, 3, 1}, 12, 0, 0},
                                    DateTime{{2024, 3, 1}, 10, 30, 0}),
            Outcome(OwnedCell{1.5}));
  // A candidate value of another kind is the difference's operand condition.
  const Outcome refused = intermediate_difference(*days, std::string_view("2024-03-10"), march);
  // This must stop the test on failure, since std::get throws if the outcome holds a cell.
  ASSERT_TRUE(std::holds_alternative<Diagnostic>(refused));
  EXPECT_EQ(std::get<Diagnostic>(refused).code, DiagnosticKind::TemporalOperand);
}

}  // namespace
}  // namespace quelt
