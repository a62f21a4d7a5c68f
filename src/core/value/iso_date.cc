#include "core/value/iso_date.h"

#include <optional>

#include "core/internal_error.h"

namespace quelt {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of two or four ASCII digits at `at`; none when one is not a digit.
std::optional<unsigned> read_digits(std::string_view text, std::size_t at, std::size_t count) {
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

bool is_leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned month_length(unsigned year, unsigned month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return is_leap_year(year) ? 29 : 28;
    default:
      return 31;
  }
}

}  // namespace

std::string_view date_text_error_name(DateTextError error) {
  switch (error) {
    case DateTextError::InvalidForm:
      return "InvalidForm";
    case DateTextError::InvalidDate:
      return "InvalidDate";
    case DateTextError::InvalidTime:
      return "InvalidTime";
  }
  internal_error("a date text error code");
}

std::expected<CalendarDate, DateTextError> parse_iso_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return std::unexpected(DateTextError::InvalidForm);
  }
  const auto year = read_digits(text, 0, 4);
  const auto month = read_digits(text, 5, 2);
  const auto day = read_digits(text, 8, 2);
  if (!year || !month || !day) return std::unexpected(DateTextError::InvalidForm);
  if (*year == 0 || *month == 0 || *month > 12 || *day == 0 || *day > month_length(*year, *month)) {
    return std::unexpected(DateTextError::InvalidDate);
  }
  return CalendarDate{static_cast<std::uint16_t>(*year), static_cast<std::uint8_t>(*month),
                      static_cast<std::uint8_t>(*day)};
}

std::expected<DateTime, DateTextError> parse_iso_datetime(std::string_view text) {
  if ((text.size() != 16 && text.size() != 19) || text[10] != 'T' || text[13] != ':' ||
      (text.size() == 19 && text[16] != ':')) {
    return std::unexpected(DateTextError::InvalidForm);
  }
  const auto date = parse_iso_date(text.substr(0, 10));
  if (!date) return std::unexpected(date.error());
  const auto hour = read_digits(text, 11, 2);
  const auto minute = read_digits(text, 14, 2);
  const auto second = text.size() == 19 ? read_digits(text, 17, 2) : std::optional<unsigned>(0);
  if (!hour || !minute || !second) return std::unexpected(DateTextError::InvalidForm);
  if (*hour > 23 || *minute > 59 || *second > 59) {
    return std::unexpected(DateTextError::InvalidTime);
  }
  return DateTime{*date, static_cast<std::uint8_t>(*hour), static_cast<std::uint8_t>(*minute),
                  static_cast<std::uint8_t>(*second)};
}

}  // namespace quelt
