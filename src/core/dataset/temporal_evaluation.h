// The typed temporal operations applied to one row's arguments: the date
// differences, study_day and to_epoch_day over calendar dates, the shifts of
// dates and date-times, the difference of date-times, the durations, dtc
// and time_of_day. The temporal kernel calls them row by row, and a
// `nearest` lookup's distance calls the difference.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/value/owned_cell.h"

namespace quelt {

enum class CalendarUnit : std::uint8_t;
struct TemporalVerbCall;

// Which ends of a difference in days count: the end only (right), both, or
// neither.
enum class DayClosure : std::uint8_t { Right = 0, Both = 1, Neither = 2 };

// The signed count of whole units from `start` to `end`; negated when the
// end precedes the start. Months and years are whole when the end's day
// reaches the start's, or the end of a shorter month. A closure other than
// Right applies to days only.
std::int64_t date_difference(const CalendarDate& start, const CalendarDate& end, CalendarUnit unit,
                             DayClosure closed);

namespace temporal_outcome {
// The operation is no difference, study_day or to_epoch_day.
struct NotDateOperation {
  friend bool operator==(const NotDateOperation&, const NotDateOperation&) = default;
};
// The row takes the declared `invalid` value.
struct Invalid {
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
// The argument list is not as long as the operation's arity.
struct ArityMismatch {
  friend bool operator==(const ArityMismatch&, const ArityMismatch&) = default;
};
}  // namespace temporal_outcome

// A difference of dates, study_day or to_epoch_day of one row's dates, one
// per argument; missing when any date is.
using DateOperationResult = std::variant<Missing, std::int64_t, temporal_outcome::NotDateOperation>;
DateOperationResult evaluate_date_operation(const TemporalVerbCall& call,
                                            std::span<const std::optional<CalendarDate>> dates);

// study_day of a date against its reference date: the days from the
// reference, counting the reference day as day 1 and with no day 0.
std::int64_t study_day_of(const CalendarDate& date, const CalendarDate& reference);

// One row of a temporal operation: its value (missing when an argument the
// operation needs is), the invalid outcome, the argument's type mismatch or
// the operation's range or text condition, or the arity mismatch.
using TemporalResult =
    std::variant<OwnedCell, temporal_outcome::Invalid, Diagnostic, temporal_outcome::ArityMismatch>;
TemporalResult apply_temporal_operation(const TemporalVerbCall& call,
                                        std::span<const CellRef> arguments);

}  // namespace quelt
