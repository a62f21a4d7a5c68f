// Calendar dates and date-times as cells hold them.
#pragma once

#include <compare>
#include <cstdint>

#include "core/value/value_enums.h"

namespace quelt {

// A calendar date: year 1..9999, month 1..12, day 1..length of the month.
// Built only through new_calendar_date (core/value/calendar.h), which
// enforces the Gregorian rule. `precision` (at most day) is what was
// collected: a date read in full has day, an imputed one the precision of
// the partial text it was completed from. Order and equality read the
// calendar fields only; the precision travels beside them.
struct CalendarDate {
  std::uint16_t year = 1;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  CollectedPrecision precision = CollectedPrecision::Day;
  friend bool operator==(const CalendarDate& a, const CalendarDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
  }
  friend std::strong_ordering operator<=>(const CalendarDate& a, const CalendarDate& b) {
    if (a.year != b.year) return a.year <=> b.year;
    if (a.month != b.month) return a.month <=> b.month;
    return a.day <=> b.day;
  }
};

// A date-time without zone, fraction or leap second. `precision` is the
// collected precision of the whole value (second when read in full); like
// the date's, order and equality ignore it.
struct DateTime {
  CalendarDate date;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  CollectedPrecision precision = CollectedPrecision::Second;
  friend bool operator==(const DateTime& a, const DateTime& b) {
    return a.date == b.date && a.hour == b.hour && a.minute == b.minute && a.second == b.second;
  }
  friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) {
    if (auto order = a.date <=> b.date; order != 0) return order;
    if (a.hour != b.hour) return a.hour <=> b.hour;
    if (a.minute != b.minute) return a.minute <=> b.minute;
    return a.second <=> b.second;
  }
};

}  // namespace quelt
