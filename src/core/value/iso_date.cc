/*
 * Reads and writes dates and date-times at fixed byte positions. A date-time is read by handing
 * its first 10 bytes to parse_iso_date and then reading the clock fields; a refusal comes back as
 * a DateTextError. Writing is layered: the write functions fill the caller's buffer, the append
 * functions pass through a stack buffer, and the format functions return a new string.
 */
#include "core/value/iso_date.h"

#include <cstddef>

#include "core/result.h"
#include "core/value/calendar.h"
#include "core/value/decimal_digits.h"

namespace quelt {

namespace {

bool is_date_digit(char c) { return c >= '0' && c <= '9'; }

// The value of `count` ASCII digits at `position`; the caller has checked them.
unsigned read_digits(std::string_view text, std::size_t position, std::size_t count) {
  unsigned value = 0;
  for (std::size_t i = position; i < position + count; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// Makes no length check: the caller must know that position + count lies within the text.
bool digits_at(std::string_view text, std::size_t position, std::size_t count) {
  for (std::size_t i = position; i < position + count; ++i) {
    if (!is_date_digit(text[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<CalendarDate, DateTextError> parse_iso_date(std::string_view text) {
  // The size test comes first, so the fixed positions after it are read only in a text of exactly
  // 10 bytes.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits_at(text, 0, 4) ||
      !digits_at(text, 5, 2) || !digits_at(text, 8, 2)) {
    return std::unexpected(DateTextError::InvalidForm);
  }
  // Four digits give at most 9999, which fits the type and leaves no upper bound on the year to
  // test below.
  const auto year = static_cast<std::uint16_t>(read_digits(text, 0, 4));
  const auto month = static_cast<std::uint8_t>(read_digits(text, 5, 2));
  const auto day = static_cast<std::uint8_t>(read_digits(text, 8, 2));
  // The checks of new_calendar_date, every month having its first 28 days:
  // columns of dates are read here row by row.
  if (year == 0 || month == 0 || month > 12 || day == 0 ||
      (day > 28 && day > days_in_month(year, month))) {
    return std::unexpected(DateTextError::InvalidDate);
  }
  return CalendarDate{year, month, day};
}

std::expected<DateTime, DateTextError> parse_iso_datetime(std::string_view text) {
  const bool with_seconds = text.size() == 19;
  // The size is settled before bytes 10 and 13 are read, and byte 16 is read only in the 19-byte
  // layout.
  if ((text.size() != 16 && !with_seconds) || text[10] != 'T' || text[13] != ':' ||
      (with_seconds && text[16] != ':')) {
    return std::unexpected(DateTextError::InvalidForm);
  }
  // A refused date returns at once, so "2024-02-30Txx:00" is InvalidDate although its hour has no
  // digits.
  QUELT_ASSIGN_OR_RETURN(const CalendarDate date, parse_iso_date(text.substr(0, 10)));
  if (!digits_at(text, 11, 2) || !digits_at(text, 14, 2) ||
      (with_seconds && !digits_at(text, 17, 2))) {
    return std::unexpected(DateTextError::InvalidForm);
  }
  const unsigned hour = read_digits(text, 11, 2);
  const unsigned minute = read_digits(text, 14, 2);
  const unsigned second = with_seconds ? read_digits(text, 17, 2) : 0;
  if (hour > 23 || minute > 59 || second > 59) {
    return std::unexpected(DateTextError::InvalidTime);
  }
  return DateTime{date, static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute),
                  static_cast<std::uint8_t>(second)};
}

// Fills exactly 10 bytes and adds no terminating null; the year 987 becomes "0987".
void write_iso_date(const CalendarDate& date, char* out) {
  write_digits_before(date.year, 4, out + 4);
  out[4] = '-';
  write_two_digits(date.month, out + 5);
  out[7] = '-';
  write_two_digits(date.day, out + 8);
}

void write_iso_datetime(const DateTime& datetime, char* out) {
  write_iso_date(datetime.date, out);
  out[10] = 'T';
  write_two_digits(datetime.hour, out + 11);
  out[13] = ':';
  write_two_digits(datetime.minute, out + 14);
  // Seconds are written even when none were read: "2024-05-06T07:08" comes back as
  // "2024-05-06T07:08:00".
  out[16] = ':';
  write_two_digits(datetime.second, out + 17);
}

void append_iso_date(const CalendarDate& date, std::string& out) {
  char text[kIsoDateBytes];
  write_iso_date(date, text);
  // The buffer has no terminating null, so the append must be given its length.
  out.append(text, kIsoDateBytes);
}

void append_iso_datetime(const DateTime& datetime, std::string& out) {
  char text[kIsoDateTimeBytes];
  write_iso_datetime(datetime, text);
  out.append(text, kIsoDateTimeBytes);
}

std::string format_iso_date(const CalendarDate& date) {
  std::string out;
  out.reserve(10);
  append_iso_date(date, out);
  return out;
}

std::string format_iso_datetime(const DateTime& datetime) {
  std::string out;
  out.reserve(19);
  append_iso_datetime(datetime, out);
  return out;
}

}  // namespace quelt
