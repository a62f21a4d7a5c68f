// The Gregorian calendar rule behind every CalendarDate.
#pragma once

#include <cstdint>
#include <expected>

#include "core/value/date_time.h"

namespace quelt {

// Why a calendar date was refused.
enum class CalendarDateRefusal : std::uint8_t {
  Year,       // 0 or above 9999
  Month,      // 0 or above 12
  Day,        // 0 or beyond the month's length
  Precision,  // a precision count above 3
};

// Divisible by 4, and not by 100 unless by 400.
bool is_gregorian_leap_year(std::uint16_t year);

// 31, 30, 29 or 28; 0 for a month outside 1..12.
std::uint8_t days_in_month(std::uint16_t year, std::uint8_t month);

// Whether new_calendar_date takes the three components; inline, for
// columns of dates checked row by row: every month has its first 28 days,
// so only a later day asks the month's length.
inline bool is_calendar_date(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  return year != 0 && year <= 9999 && month != 0 && month <= 12 && day != 0 &&
         (day <= 28 || day <= days_in_month(year, month));
}

// A calendar date, or the refusal of the first failing component. The
// precision count is the number of components given (year, month, day);
// the ISO parser always passes 3.
std::expected<CalendarDate, CalendarDateRefusal> new_calendar_date(std::uint16_t year,
                                                                   std::uint8_t month,
                                                                   std::uint8_t day,
                                                                   std::uint8_t precision = 3);

}  // namespace quelt
