#include "core/value/epoch.h"

#include "core/internal_error.h"
#include "core/value/calendar.h"

namespace quelt {
namespace {

// Days from 0001-01-01 to the first day of `year`.
std::int64_t days_before_year(std::int64_t year) {
  const std::int64_t y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400;
}

constexpr std::uint64_t kLastOrdinalDay = 3'652'058;  // 9999-12-31 counted from 0001-01-01

}  // namespace

std::optional<CalendarDate> date_from_unix_days(std::int64_t days, std::uint8_t precision) {
  // A count near the ends of int64 wraps here; the unsigned test below
  // refuses it as it refuses every negative offset.
  const std::uint64_t elapsed =
      static_cast<std::uint64_t>(days) - static_cast<std::uint64_t>(kFirstUnixDay);
  if (elapsed > kLastOrdinalDay) return std::nullopt;
  const auto e = static_cast<std::int64_t>(elapsed);
  // The largest year whose first day is not after e.
  std::int64_t low = 1;
  std::int64_t high = 10'000;
  while (high - low > 1) {
    const std::int64_t middle = low + (high - low) / 2;
    if (days_before_year(middle) <= e) {
      low = middle;
    } else {
      high = middle;
    }
  }
  const auto year = static_cast<std::uint16_t>(low);
  std::int64_t day_of_year = e - days_before_year(low);
  std::uint8_t month = 1;
  while (day_of_year >= days_in_month(year, month)) {
    day_of_year -= days_in_month(year, month);
    ++month;
  }
  if (precision > 3) return std::nullopt;
  return CalendarDate{year, month, static_cast<std::uint8_t>(day_of_year + 1)};
}

std::int64_t unix_days_from_date(const CalendarDate& date) {
  QUELT_CHECK(is_calendar_date(date.year, date.month, date.day), "validated datetime");
  // Closed form over years counted from March, so that the leap day ends
  // a year; an era is the 400 years after which the calendar repeats.
  const std::int64_t year = std::int64_t{date.year} - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = year / 400;  // years are never negative here
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t month_from_march = date.month > 2 ? date.month - 3 : date.month + 9;
  const std::int64_t day_of_year = (153 * month_from_march + 2) / 5 + date.day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + day_of_era - 719'468;
}

std::int64_t unix_seconds_from_datetime(const DateTime& datetime) {
  return unix_days_from_date(datetime.date) * kSecondsPerDay + std::int64_t{datetime.hour} * 3'600 +
         std::int64_t{datetime.minute} * 60 + std::int64_t{datetime.second};
}

std::optional<DateTime> datetime_from_unix_seconds(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t second_of_day = seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    --days;
    second_of_day += kSecondsPerDay;
  }
  const std::optional<CalendarDate> date = date_from_unix_days(days, 3);
  if (!date) return std::nullopt;
  return DateTime{*date, static_cast<std::uint8_t>(second_of_day / 3'600),
                  static_cast<std::uint8_t>(second_of_day % 3'600 / 60),
                  static_cast<std::uint8_t>(second_of_day % 60)};
}

}  // namespace quelt
