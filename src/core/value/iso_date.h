// The one text layout of dates (YYYY-MM-DD) and of date-times
// (YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS), read strictly and written
// zero-padded. No zone, no fraction of a second, no leap second.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/value/date_forms.h"
#include "core/value/date_time.h"

namespace quelt {

enum class DateTextError : std::uint8_t {
  InvalidForm,  // the text does not have the layout
  InvalidDate,  // the digits do not name a calendar date
  InvalidTime,  // hour, minute or second out of range
};

std::expected<CalendarDate, DateTextError> parse_iso_date(std::string_view text);
// With 16 bytes (no seconds) the second is 0. The date part is checked
// before the time part.
std::expected<DateTime, DateTextError> parse_iso_datetime(std::string_view text);

// "YYYY-MM-DD" and "YYYY-MM-DDTHH:MM:SS".
std::string format_iso_date(const CalendarDate& date);
std::string format_iso_datetime(const DateTime& datetime);
void append_iso_date(const CalendarDate& date, std::string& out);
void append_iso_datetime(const DateTime& datetime, std::string& out);
// The same texts written at `out`, which has room for their fixed widths.
inline constexpr std::size_t kIsoDateBytes = 10;
inline constexpr std::size_t kIsoDateTimeBytes = 19;
void write_iso_date(const CalendarDate& date, char* out);
void write_iso_datetime(const DateTime& datetime, char* out);

}  // namespace quelt
