// Day and second counts since 1970-01-01 and the calendar values of tables.
//
// Readers and writers meet dates as counts (Parquet and the host's tables in
// days, transport files and the host's date-times in seconds); column tables
// store calendar records. The calendar is the proleptic Gregorian one without
// zones, over the years 1 to 9999.
#pragma once

#include <cstdint>
#include <optional>

#include "core/value/date_time.h"

namespace quelt {

// Days of 0001-01-01 and of 9999-12-31 counted from 1970-01-01.
inline constexpr std::int64_t kFirstUnixDay = -719'162;
inline constexpr std::int64_t kLastUnixDay = 2'932'896;
inline constexpr std::int64_t kSecondsPerDay = 86'400;

// The date `days` after 1970-01-01, or nothing when it falls outside the
// years 1 to 9999 or the precision count is above 3. Dates carry no
// precision of their own: the count is only checked.
std::optional<CalendarDate> date_from_unix_days(std::int64_t days, std::uint8_t precision);

// Days since 1970-01-01 of a calendar date; any other date is the internal
// error "validated datetime".
std::int64_t unix_days_from_date(const CalendarDate& date);

// Seconds since 1970-01-01T00:00:00. The date must be a calendar date (the
// internal error "validated datetime" otherwise); the clock fields are taken
// as they stand.
std::int64_t unix_seconds_from_datetime(const DateTime& datetime);

// The date-time `seconds` after the epoch: the days rounded down and the
// second of the day; nothing outside the years 1 to 9999.
std::optional<DateTime> datetime_from_unix_seconds(std::int64_t seconds);

}  // namespace quelt
