// The strict ISO readers of date and date-time texts.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/value/owned_cell.h"

namespace quelt {

// Why a date or date-time text was refused.
enum class DateTextError : std::uint8_t { InvalidForm, InvalidDate, InvalidTime };

// "InvalidForm", "InvalidDate" or "InvalidTime".
std::string_view date_text_error_name(DateTextError error);

// Exactly ten bytes YYYY-MM-DD naming a real Gregorian day, year 1 to 9999.
std::expected<CalendarDate, DateTextError> parse_iso_date(std::string_view text);

// YYYY-MM-DDTHH:MM (second 0) or YYYY-MM-DDTHH:MM:SS; the date part is read
// first and its refusal returned unchanged.
std::expected<DateTime, DateTextError> parse_iso_datetime(std::string_view text);

}  // namespace quelt
