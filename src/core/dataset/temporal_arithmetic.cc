/*
 * Converts calendar dates and datetimes to plain integer counts and back, so that shifts can be
 * done as integer arithmetic. Day 1 is the first day of year 1, and second 0 is its midnight.
 * Conversions back check their range and give an empty result outside it, so a shifted count can
 * be passed to them directly. Date operands of a call are unpacked here too, with a diagnostic for
 * a cell of the wrong kind.
 */
#include "core/dataset/temporal_arithmetic.h"

#include <array>
#include <cmath>
#include <limits>

#include "core/calls/resolved_call.h"
#include "core/calls/temporal_verb_check.h"
#include "core/diagnostic/diagnostic.h"
#include "core/internal_error.h"
#include "core/numeric/decimal_rounding.h"
#include "core/value/calendar.h"

namespace quelt {
namespace {

// Counts the days in all years before the given one, leap days included: 0 for year 1, 365 for
// year 2 and 1461 for year 5.
std::int64_t days_before_calendar_year(std::int64_t year) {
  const std::int64_t y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400;
}

}  // namespace

std::optional<CollectedDateValue> make_date(std::uint16_t year, std::uint8_t month,
                                            std::uint8_t day, CollectedPrecision precision) {
  if (precision > CollectedPrecision::Day) return std::nullopt;
  const auto date = new_calendar_date(year, month, day);
  if (!date) return std::nullopt;
  return CollectedDateValue{*date, precision};
}

// The day is not checked, so day 0 gives the last day of the month before; with month 13 that is
// December 31. For 2024-03-01 the sum is 738885 + 59 + 1 + 1 = 738946.
std::int64_t day_number(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  if (month < 1 || month > 13) internal_error("admitted month");
  // Days of a common year before each month; month 13 counts the whole year.
  static constexpr std::array<std::int64_t, 14> kDaysBeforeMonth = {
      0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
  std::int64_t number = days_before_calendar_year(year) + kDaysBeforeMonth[month];
  if (month > 2 && is_gregorian_leap_year(year)) ++number;
  return number + day;
}

std::int64_t day_number(const CalendarDate& date) {
  return day_number(date.year, date.month, date.day);
}

std::int64_t datetime_seconds(const DateTime& datetime) {
  const CalendarDate& date = datetime.date;
  QUELT_CHECK(new_calendar_date(date.year, date.month, date.day).has_value(), "validated datetime");
  // Day numbers start at 1 and seconds at 0, hence the subtraction. Day 2 at 01:00:05 gives 86400
  // + 3605 = 90005.
  return (day_number(date) - 1) * 86'400 + std::int64_t{datetime.hour} * 3'600 +
         std::int64_t{datetime.minute} * 60 + std::int64_t{datetime.second};
}

std::optional<CollectedDateValue> date_from_day_number(std::int64_t number,
                                                       CollectedPrecision precision) {
  if (number < 1 || number > kLastDayNumber || precision > CollectedPrecision::Day) {
    return std::nullopt;
  }
  // The largest year whose first day is not after the day asked.
  std::int64_t low = 1;
  std::int64_t high = 9'999;
  while (low < high) {
    // Rounded up so that the search moves on when two years remain; rounded down, mid would equal
    // low and the loop would not end.
    const std::int64_t mid = (low + high + 1) / 2;
    if (days_before_calendar_year(mid) + 1 > number) {
      high = mid - 1;
    } else {
      low = mid;
    }
  }
  const auto year = static_cast<std::uint16_t>(low);
  std::int64_t day_of_year = number - days_before_calendar_year(low);  // 1-based
  std::uint8_t month = 1;
  // Day 60 of a common year loses 31 and then 28, which leaves March 1.
  while (month < 12 && day_of_year > days_in_month(year, month)) {
    day_of_year -= days_in_month(year, month);
    ++month;
  }
  if (day_of_year > days_in_month(year, month)) return std::nullopt;
  return CollectedDateValue{CalendarDate{year, month, static_cast<std::uint8_t>(day_of_year)},
                            precision};
}

std::optional<CollectedDateTimeValue> datetime_from_seconds(std::int64_t seconds,
                                                            CollectedPrecision precision) {
  // Negative counts are refused first, because division truncates toward zero and would place them
  // on the wrong day.
  if (seconds < 0 || seconds > kLastSecondCount) return std::nullopt;
  const auto date = date_from_day_number(seconds / 86'400 + 1, CollectedPrecision::Day);
  if (!date) return std::nullopt;
  const std::int64_t second_of_day = seconds % 86'400;
  return CollectedDateTimeValue{
      DateTime{date->date, static_cast<std::uint8_t>(second_of_day / 3'600),
               static_cast<std::uint8_t>(second_of_day / 60 % 60),
               static_cast<std::uint8_t>(second_of_day % 60)},
      precision};
}

std::optional<std::int64_t> add_rounded_seconds(std::int64_t seconds, double amount) {
  // The finite test is needed beside the bound, since a comparison with NaN is false and would let
  // it through.
  if (!std::isfinite(amount) || std::fabs(amount) > kLargestShiftSeconds) return std::nullopt;
  // Rounded on the exact decimal expansion, so that 2.5 and -2.5 move by 3
  // and -3 whatever binary drift a scaled amount carries.
  const std::string digits = exact_decimal_digits(amount, 0);
  std::int64_t magnitude = 0;
  for (const char c : digits) {
    if (__builtin_mul_overflow(magnitude, 10, &magnitude) ||
        __builtin_add_overflow(magnitude, c - '0', &magnitude)) {
      return std::nullopt;
    }
  }
  std::int64_t result = 0;
  // The digits carry the magnitude alone, so the sign of the amount chooses between adding and
  // subtracting. The sum is checked for 64-bit overflow only; the calendar range is left to the
  // conversion back.
  const bool overflow = std::signbit(amount) ? __builtin_sub_overflow(seconds, magnitude, &result)
                                             : __builtin_add_overflow(seconds, magnitude, &result);
  if (overflow) return std::nullopt;
  return result;
}

// The result keeps one entry per operand in the same order, with an empty entry for a missing
// cell. The first cell that is neither missing nor a date ends the conversion, and no partial list
// is returned.
std::expected<std::vector<std::optional<CalendarDate>>, Diagnostic> convert_date_operands(
    const TemporalVerbCall& call, std::span<const CellRef> operands) {
  // Positions index the call's own operands in the diagnostic, so the cells may be fewer than
  // those operands but not more.
  QUELT_CHECK(operands.size() <= call.operands.size(), "an operand of the temporal call");
  std::vector<std::optional<CalendarDate>> dates;
  dates.reserve(operands.size());
  for (std::size_t position = 0; position < operands.size(); ++position) {
    const CellRef& cell = operands[position];
    if (std::holds_alternative<Missing>(cell)) {
      dates.emplace_back();
    } else if (const auto* date = std::get_if<CalendarDate>(&cell)) {
      dates.emplace_back(*date);
    } else {
      return std::unexpected(
          report_date_arithmetic_mismatch(call, position, value_kind_word(value_kind_of(cell))));
    }
  }
  return dates;
}

}  // namespace quelt
