/*
 * Holds the month lengths and the leap rule, and builds a CalendarDate from raw components or
 * names the component that stopped it.
 */
#include "core/value/calendar.h"

namespace quelt {

bool is_gregorian_leap_year(std::uint16_t year) {
  // 1900 fails, being divisible by 100 but not by 400; 2000 and 2024 pass.
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

std::uint8_t days_in_month(std::uint16_t year, std::uint8_t month) {
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return is_gregorian_leap_year(year) ? 29 : 28;
    default:
      // With length 0, no day from 1 up fits such a month.
      return 0;
  }
}

std::expected<CalendarDate, CalendarDateRefusal> new_calendar_date(std::uint16_t year,
                                                                   std::uint8_t month,
                                                                   std::uint8_t day,
                                                                   std::uint8_t precision) {
  if (year == 0 || year > 9999) return std::unexpected(CalendarDateRefusal::Year);
  // The month is tested before the day: month 13 has length 0 and would otherwise be refused as
  // Day.
  if (month == 0 || month > 12) return std::unexpected(CalendarDateRefusal::Month);
  if (day == 0 || day > days_in_month(year, month)) {
    return std::unexpected(CalendarDateRefusal::Day);
  }
  if (precision > 3) return std::unexpected(CalendarDateRefusal::Precision);
  return CalendarDate{year, month, day};
}

}  // namespace quelt
