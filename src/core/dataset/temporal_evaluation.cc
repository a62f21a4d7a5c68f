/*
 * Evaluates a temporal operation on one row and returns its value, an outcome marker or a
 * diagnostic. Control enters at apply_temporal_operation, which tests the argument count, then the
 * kind of the cells, then whether one is missing, and only then hands over to the helper for the
 * verb code. The helpers rely on that order: they read cells as the kinds already admitted and
 * treat any other kind as an internal error. Dates and date-times are turned into day or second
 * counts, moved or subtracted as integers, and turned back, so the range limits come from the
 * inverse conversions. No state is kept between rows.
 */
#include "core/dataset/temporal_evaluation.h"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "core/calls/resolved_call.h"
#include "core/calls/temporal_options.h"
#include "core/dataset/duration.h"
#include "core/dataset/temporal_arithmetic.h"
#include "core/dataset/temporal_operation.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/value/calendar.h"

namespace quelt {
namespace {

// The cell as the kind the argument check admitted.
template <typename T>
const T& admitted_temporal_cell(const CellRef& cell) {
  // The reference points into the caller's cell, so it is valid only as long as that cell. A wrong
  // kind here means the argument check was skipped or disagrees with the caller, hence an internal
  // error rather than a diagnostic.
  const T* value = std::get_if<T>(&cell);
  QUELT_CHECK(value != nullptr, "an admitted temporal argument");
  return *value;
}

// Written in the count of day_number, where 0001-01-01 is day 1. Subtracting it maps 1970-01-01 to
// 0 and 1969-12-31 to -1.
constexpr std::int64_t kEpochDayNumber = 719'163;  // 1970-01-01 is day 0

// One position of a dtc text. The separator is written before the part, and the width serves
// twice: as the exact length demanded of a text part and as the length an integer part is
// zero-padded to.
struct DtcPart {
  std::string_view name;
  std::string_view separator;
  std::size_t width;
  std::int64_t minimum;
  std::int64_t maximum;  // the day's is that of its month
};
// Indexed by argument position, so the order must stay that of the dtc argument keys. dtc_result
// also relies on year, month and day being at 0, 1 and 2.
constexpr std::array<DtcPart, 6> kDtcParts = {{{"year", "", 4, 1, 9'999},
                                               {"month", "-", 2, 1, 12},
                                               {"day", "-", 2, 1, 31},
                                               {"hour", "T", 2, 0, 23},
                                               {"minute", ":", 2, 0, 59},
                                               {"second", ":", 2, 0, 59}}};

std::int64_t seconds_per_elapsed_unit(ElapsedUnit unit) {
  switch (unit) {
    case ElapsedUnit::Second:
      return 1;
    case ElapsedUnit::Minute:
      return 60;
    case ElapsedUnit::Hour:
      return 3'600;
    case ElapsedUnit::Day:
      return 86'400;
  }
  internal_error("an elapsed unit is one of four");
}

ElapsedUnit temporal_elapsed_unit(const TemporalVerbCall& call) {
  const std::optional<ElapsedUnit> unit = call.verb.elapsed_unit();
  QUELT_CHECK(unit.has_value(), "an elapsed operation has its unit");
  return *unit;
}

// Used for the "source" entry of diagnostics; an operand without a name gives an empty text
// instead of failing.
std::string temporal_source_text(const TemporalVerbCall& call, std::size_t index) {
  QUELT_CHECK_LT(index, call.operands.size(), "a temporal argument within the arity");
  return call.operands[index].name.value_or(std::string());
}

// Reported at the path of the whole call, not of one argument, since the range is left by the
// combination of operands.
Diagnostic temporal_range_failure(const TemporalVerbCall& call, DiagnosticKind kind,
                                  std::string_view to) {
  return new_temporal_diagnostic(call.call_path, kind, {{"to", json_string_value(to)}});
}

TemporalResult shift_date_cell(const TemporalVerbCall& call, const CalendarDate& source,
                               std::int64_t days) {
  std::int64_t number = 0;
  // The number of days can be any 64-bit value, so the sum is checked before the calendar range
  // is. Both failures end in the same diagnostic: an overflowing sum, and a sum outside the
  // calendar such as 0001-01-01 (day 1) moved by -1 to day 0.
  if (!__builtin_add_overflow(day_number(source), days, &number)) {
    // A shifted date keeps the precision its source was collected to, so
    // that a shifted imputed date still reads as imputed.
    if (const auto date = date_from_day_number(number, source.precision)) {
      CalendarDate shifted = date->date;
      shifted.precision = date->precision;
      return OwnedCell{shifted};
    }
  }
  return temporal_range_failure(call, DiagnosticKind::DateShiftRange, "date");
}

TemporalResult shift_datetime_cell(const TemporalVerbCall& call, const DateTime& source,
                                   const CellRef& amount) {
  const std::int64_t unit = seconds_per_elapsed_unit(temporal_elapsed_unit(call));
  const std::int64_t start = datetime_seconds(source);
  std::optional<std::int64_t> moved;
  // An integer amount stays in integer arithmetic, so large counts lose no digits. Either overflow
  // leaves `moved` empty and leads to the range diagnostic below.
  if (const auto* whole = std::get_if<std::int64_t>(&amount)) {
    std::int64_t seconds = 0;
    std::int64_t sum = 0;
    if (!__builtin_mul_overflow(*whole, unit, &seconds) &&
        !__builtin_add_overflow(start, seconds, &sum)) {
      moved = sum;
    }
  } else if (const auto* number = std::get_if<double>(&amount)) {
    // The unit is multiplied in before the rounding, so fractions of a unit count: 1.5 minutes
    // becomes 90 seconds and 0.5 day 43,200. Rounding the amount first would lose them. A product
    // that overflows to infinity gives nothing and becomes a range failure.
    moved = add_rounded_seconds(start, *number * static_cast<double>(unit));
  } else {
    internal_error("an admitted shift amount");
  }
  if (moved) {
    // A sum that fits 64 bits can still lie before year 1 or after year 9999; the conversion then
    // gives nothing and control falls to the diagnostic.
    if (const auto datetime = datetime_from_seconds(*moved, source.precision)) {
      DateTime shifted = datetime->datetime;
      shifted.precision = datetime->precision;
      return OwnedCell{shifted};
    }
  }
  return temporal_range_failure(call, DiagnosticKind::DatetimeShiftRange, "datetime");
}

TemporalResult datetime_difference_cell(const TemporalVerbCall& call, const DateTime& start,
                                        const DateTime& end) {
  const std::int64_t seconds = datetime_seconds(end) - datetime_seconds(start);
  const std::int64_t unit = seconds_per_elapsed_unit(temporal_elapsed_unit(call));
  // The kind of the result depends on the unit: seconds stay an integer, the other units give a
  // double with its fraction. A gap of 5,400 seconds is 5400 in seconds, 90.0 in minutes and 1.5
  // in hours.
  if (unit == 1) return OwnedCell{seconds};
  const double amount = static_cast<double>(seconds) / static_cast<double>(unit);
  if (!std::isfinite(amount)) return OwnedCell{Missing{}};
  return OwnedCell{amount};
}

TemporalResult duration_value_result(const TemporalVerbCall& call, const CellRef& source) {
  DurationValueCell cell = duration_value_cell(call, source);
  if (const auto* value = std::get_if<double>(&cell)) return OwnedCell{*value};
  // Tested before `invalid`, so a diagnostic from the duration reading is reported even when the
  // call declares a substitute.
  if (auto* diagnostic = std::get_if<Diagnostic>(&cell)) return std::move(*diagnostic);
  if (std::holds_alternative<Missing>(cell)) return OwnedCell{Missing{}};
  // What remains is a text that could not be read as a duration. Only the presence of `invalid`
  // matters here; the caller puts in the substitute on seeing the outcome.
  if (call.invalid) return temporal_outcome::Invalid{};
  const auto* text = std::get_if<std::string_view>(&source);
  QUELT_CHECK(text != nullptr, "an unreadable duration is text");
  return new_temporal_diagnostic(call.call_path, DiagnosticKind::DurationInvalid,
                                 {{"source", json_string_value(temporal_source_text(call, 0))},
                                  {"value", json_string_value(*text)}});
}

TemporalResult duration_text_result(const TemporalVerbCall& call, const CellRef& source) {
  DurationTextCell cell = duration_text_cell(call, source);
  if (auto* text = std::get_if<std::string>(&cell)) return OwnedCell{std::move(*text)};
  if (auto* diagnostic = std::get_if<Diagnostic>(&cell)) return std::move(*diagnostic);
  if (std::holds_alternative<Missing>(cell)) return OwnedCell{Missing{}};
  // The remaining alternative is a value that has no duration text. It is a range diagnostic
  // whether or not the call declares `invalid`.
  return temporal_range_failure(call, DiagnosticKind::DurationTextRange, "str");
}

// The number a dtc part spells: exactly `width` ASCII digits, or an int.
std::optional<std::int64_t> dtc_part_number(const CellRef& cell, std::size_t width) {
  // An integer is passed on without regard to width or sign; the bounds test in dtc_result refuses
  // a negative or oversized one.
  if (const auto* whole = std::get_if<std::int64_t>(&cell)) return *whole;
  const auto* text = std::get_if<std::string_view>(&cell);
  QUELT_CHECK(text != nullptr, "an admitted dtc part");
  // Text must be padded already: for a month "03" is read and "3" is refused. The fixed width, at
  // most 4 in the table, also keeps the sum below from overflowing.
  if (text->size() != width) return std::nullopt;
  std::int64_t number = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

TemporalResult dtc_result(const TemporalVerbCall& call, std::span<const CellRef> parts) {
  std::string text;
  std::int64_t year = 0;
  std::int64_t month = 0;
  for (std::size_t index = 0; index < parts.size() && index < kDtcParts.size(); ++index) {
    const CellRef& cell = parts[index];
    // The first missing part ends the text, which gives a partial date: 2024, 3, missing yields
    // "2024-03". Parts after the gap are not read, even when present.
    if (std::holds_alternative<Missing>(cell)) break;
    const DtcPart& part = kDtcParts[index];
    std::int64_t maximum = part.maximum;
    // The year and month have passed their bounds by now, so the narrowing casts keep their
    // values. The day's limit becomes that of the month: 28 for February 2023, 29 for February
    // 2024.
    if (index == 2) {
      maximum = days_in_month(static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month));
    }
    const std::optional<std::int64_t> number = dtc_part_number(cell, part.width);
    if (!number || *number < part.minimum || *number > maximum) {
      if (call.invalid) return temporal_outcome::Invalid{};
      // The diagnostic shows the value in the kind it came in, so the text "13" and the integer 13
      // stay distinguishable.
      const auto* part_text = std::get_if<std::string_view>(&cell);
      return new_temporal_diagnostic(
          call.call_path, DiagnosticKind::DateTextInvalid,
          {{"operation", json_string_value("dtc")},
           {"part", json_string_value(part.name)},
           {"source", json_string_value(temporal_source_text(call, index))},
           {"value", part_text != nullptr
                         ? json_string_value(*part_text)
                         : JsonValue::integer(admitted_temporal_cell<std::int64_t>(cell))}});
    }
    if (index == 0) year = *number;
    if (index == 1) month = *number;
    // The text is rebuilt from the number, so the integer 3 and the text "03" both give "03", and
    // year 45 gives "0045". The std::min keeps the unsigned padding length from wrapping.
    const std::string digits = std::to_string(*number);
    text.append(part.separator);
    text.append(part.width - std::min(part.width, digits.size()), '0');
    text.append(digits);
  }
  // Empty when the first part was missing: without a year there is no partial date to give.
  if (text.empty()) return OwnedCell{Missing{}};
  return OwnedCell{std::move(text)};
}

}  // namespace

std::int64_t date_difference(const CalendarDate& start, const CalendarDate& end, CalendarUnit unit,
                             DayClosure closed) {
  // Swapping first means the rest handles only an end not before the start, so division and
  // closure act alike in both directions. With both ends counted, 1 to 4 January gives 4 and the
  // reverse -4.
  if (end < start) return -date_difference(end, start, unit, closed);
  switch (unit) {
    case CalendarUnit::Day:
    case CalendarUnit::Week: {
      const std::int64_t days = day_number(end) - day_number(start);
      // Days left over are dropped, so 13 days are 1 week; the closure is not consulted.
      if (unit == CalendarUnit::Week) return days / 7;
      if (closed == DayClosure::Both) return days + 1;
      // From 1 to 4 January the count is 3 closed right, 4 with both ends and 2 with neither. For
      // equal dates it is 0, 1 and 0; the guard keeps the last from becoming -1.
      if (closed == DayClosure::Neither) return days > 0 ? days - 1 : 0;
      return days;
    }
    case CalendarUnit::Month:
    case CalendarUnit::Year: {
      std::int64_t months =
          (std::int64_t{end.year} * 12 + end.month) - (std::int64_t{start.year} * 12 + start.month);
      // The last month is taken back when the end's day falls short of the start's, unless the end
      // is the last day of its month. In 2023, 31 January to 28 February is 1 month, to 27
      // February 0.
      if (months != 0 && end.day < start.day && end.day < days_in_month(end.year, end.month)) {
        --months;
      }
      // Years come from the adjusted months, so 29 February 2020 to 28 February 2021 is 12 months
      // and 1 year, while 23 months are still 1 year.
      return unit == CalendarUnit::Year ? months / 12 : months;
    }
  }
  internal_error("a calendar unit is one of four");
}

std::int64_t study_day_of(const CalendarDate& date, const CalendarDate& reference) {
  const std::int64_t days = day_number(date) - day_number(reference);
  // The reference day itself gives 1 and the day after it 2, but the day before stays -1, which
  // leaves out 0.
  return days >= 0 ? days + 1 : days;
}

DateOperationResult evaluate_date_operation(const TemporalVerbCall& call,
                                            std::span<const std::optional<CalendarDate>> dates) {
  const auto kind = static_cast<std::uint8_t>(call.verb.code);
  // Depends on the numeric order of TemporalVerbCode: the date operations must come first, with
  // ToEpochDay the last of them. A code inserted among them would be taken for a date difference
  // by the default case below.
  if (kind > static_cast<std::uint8_t>(TemporalVerbCode::ToEpochDay)) {
    return temporal_outcome::NotDateOperation{};
  }
  QUELT_CHECK_EQ(dates.size(), temporal_operation_arity(call.verb), "admitted temporal arity");
  for (const auto& date : dates) {
    if (!date) return Missing{};
  }
  switch (call.verb.code) {
    case TemporalVerbCode::StudyDay:
      return study_day_of(*dates[0], *dates[1]);
    case TemporalVerbCode::ToEpochDay:
      return day_number(*dates[0]) - kEpochDayNumber;
    default: {
      const std::optional<CalendarUnit> unit = call.verb.calendar_unit();
      QUELT_CHECK(unit.has_value(), "a difference of dates has its unit");
      // The cast requires the three difference codes to have the same numbers as DayClosure: 0 for
      // right, 1 for both, 2 for neither. Reordering either enum would silently change the counts.
      return date_difference(*dates[0], *dates[1], *unit, static_cast<DayClosure>(kind));
    }
  }
}

TemporalResult apply_temporal_operation(const TemporalVerbCall& call,
                                        std::span<const CellRef> arguments) {
  if (arguments.size() != temporal_operation_arity(call.verb)) {
    return temporal_outcome::ArityMismatch{};
  }
  const bool dtc = call.verb.code == TemporalVerbCode::Dtc;
  bool any_missing = false;
  // The kinds are checked before missingness decides the result, so a wrong kind in the second
  // argument is reported even when the first is missing. For dtc the check stops at the first
  // missing part, as the cells after it are not used.
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    TemporalArgumentCheck check = check_temporal_argument(call, index, arguments[index]);
    if (auto* diagnostic = std::get_if<Diagnostic>(&check)) return std::move(*diagnostic);
    QUELT_CHECK(std::holds_alternative<temporal_argument::Admitted>(check),
                "admitted operand index");
    if (std::holds_alternative<Missing>(arguments[index])) {
      any_missing = true;
      if (dtc) break;
    }
  }
  // Must precede the test for missing arguments, because a missing part shortens a dtc text
  // instead of making the whole result missing.
  if (dtc) return dtc_result(call, arguments);
  if (any_missing) return OwnedCell{Missing{}};

  switch (call.verb.code) {
    case TemporalVerbCode::DiffDatesClosedRight:
    case TemporalVerbCode::DiffDatesClosedBoth:
    case TemporalVerbCode::DiffDatesClosedNeither:
    case TemporalVerbCode::StudyDay:
    case TemporalVerbCode::ToEpochDay: {
      // Two slots are enough for these operations. The span below is cut to the argument count, so
      // to_epoch_day passes one date and meets the arity check of evaluate_date_operation.
      std::array<std::optional<CalendarDate>, 2> dates;
      for (std::size_t index = 0; index < arguments.size(); ++index) {
        dates[index] = admitted_temporal_cell<CalendarDate>(arguments[index]);
      }
      const DateOperationResult result =
          evaluate_date_operation(call, std::span(dates.data(), arguments.size()));
      if (const auto* days = std::get_if<std::int64_t>(&result)) return OwnedCell{*days};
      QUELT_CHECK(std::holds_alternative<Missing>(result), "a date operation");
      return OwnedCell{Missing{}};
    }
    case TemporalVerbCode::ShiftDate:
      return shift_date_cell(call, admitted_temporal_cell<CalendarDate>(arguments[0]),
                             admitted_temporal_cell<std::int64_t>(arguments[1]));
    case TemporalVerbCode::DiffDateTimes:
      return datetime_difference_cell(call, admitted_temporal_cell<DateTime>(arguments[0]),
                                      admitted_temporal_cell<DateTime>(arguments[1]));
    // The amount is handed over as a cell because it may be an integer or a double, which take
    // different paths there.
    case TemporalVerbCode::ShiftDateTime:
      return shift_datetime_cell(call, admitted_temporal_cell<DateTime>(arguments[0]),
                                 arguments[1]);
    case TemporalVerbCode::DurationValue:
      return duration_value_result(call, arguments[0]);
    case TemporalVerbCode::DurationText:
      return duration_text_result(call, arguments[0]);
    case TemporalVerbCode::TimeOfDay: {
      const auto& datetime = admitted_temporal_cell<DateTime>(arguments[0]);
      // Seconds since midnight, with the date ignored: 13:05:09 gives 46,800 + 300 + 9 = 47,109.
      return OwnedCell{std::int64_t{datetime.hour} * 3'600 + std::int64_t{datetime.minute} * 60 +
                       std::int64_t{datetime.second}};
    }
    case TemporalVerbCode::Dtc:
      break;
  }
  internal_error("a temporal verb code is one of twelve");
}

}  // namespace quelt
