/*
 * Judges single values for transport and turns each reason for refusal into words. Text and number
 * tests return the first reason that applies, or nullopt when the value passes; the date test
 * answers with a plain bool, so no function here returns TransportReason::Date. Two lookups give a
 * reason's key and its detail sentence. No state is kept, so the calls need no order.
 */
#include "core/submission_transport/transport_value_rules.h"

#include <cmath>

namespace quelt {

std::string_view transport_reason_key(TransportReason reason) {
  switch (reason) {
    case TransportReason::EmptyString:
      return "empty_string";
    case TransportReason::Ascii:
      return "ascii";
    case TransportReason::TrailingBlank:
      return "trailing_blank";
    case TransportReason::Length:
      return "length";
    case TransportReason::Integer:
      return "integer";
    case TransportReason::Magnitude:
      return "magnitude";
    case TransportReason::Date:
      // Date leaves the switch for the final return, which also gives every path a result. With no
      // default label, a compiler can warn when a new enumerator is left out.
      break;
  }
  return "date";
}

std::string_view transport_reason_detail(TransportReason reason) {
  switch (reason) {
    case TransportReason::EmptyString:
      return "a present empty string reads back as missing";
    case TransportReason::Ascii:
      return "text is not printable ASCII";
    case TransportReason::TrailingBlank:
      return "a trailing blank reads back as padding";
    case TransportReason::Length:
      return "text is longer than 200 bytes";
    case TransportReason::Integer:
      return "an int beyond 2^53 has no exact IBM double";
    case TransportReason::Magnitude:
      return "the magnitude is outside the IBM double range";
    case TransportReason::Date:
      break;
  }
  return "a SAS date counts from 1582-01-01";
}

// A reason not listed here counts as a number or date one, so a new text reason has to be added by
// hand.
bool is_text_transport_reason(TransportReason reason) {
  return reason == TransportReason::EmptyString || reason == TransportReason::Ascii ||
         reason == TransportReason::TrailingBlank || reason == TransportReason::Length;
}

std::optional<TransportReason> transport_text_reason(std::string_view text, bool strict) {
  if (strict && text.empty()) return TransportReason::EmptyString;
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    // Tab, newline, DEL and every byte of a multi-byte UTF-8 character fail here. This runs before
    // the length test, so a 201-byte text holding a tab reports Ascii, not Length.
    if (code < 0x20 || code > 0x7E) return TransportReason::Ascii;
  }
  if (text.size() > kTransportTextByteLimit) return TransportReason::Length;
  // Reached only by texts of at most 200 bytes: 201 bytes ending in a blank have already returned
  // Length.
  if (strict && !text.empty() && text.back() == ' ') return TransportReason::TrailingBlank;
  return std::nullopt;
}

namespace {

// 2^53: the widest integer every IBM double above it still holds exactly.
constexpr std::uint64_t kExactIntegerBound = std::uint64_t{1} << 53;
// 16^-65 and 16^63: the smallest and the first unreachable magnitude of an
// IBM hexadecimal double.
constexpr double kSmallestIbmMagnitude = 0x1p-260;
constexpr double kIbmMagnitudeBound = 0x1p252;

}  // namespace

std::optional<TransportReason> transport_number_reason(const CellRef& cell) {
  if (const auto* integer = std::get_if<std::int64_t>(&cell)) {
    // Shifting by 2^53 in unsigned arithmetic maps [-2^53, 2^53] onto
    // [0, 2^54] without overflow.
    const std::uint64_t shifted = static_cast<std::uint64_t>(*integer) + kExactIntegerBound;
    // 2^53 shifts to 2^54 and passes, while 2^53 + 1 exceeds it. -2^53 - 1 wraps round to 2^64 -
    // 1, so this one comparison checks both ends.
    if (shifted > 2 * kExactIntegerBound) return TransportReason::Integer;
    return std::nullopt;
  }
  if (const auto* number = std::get_if<double>(&cell)) {
    // Zero lies below the smallest magnitude and would fail the range test, so it passes first;
    // -0.0 compares equal and passes too.
    if (*number == 0.0) return std::nullopt;
    const double magnitude = std::fabs(*number);
    // Written so that a NaN, which compares false, fails too.
    if (!(magnitude >= kSmallestIbmMagnitude && magnitude < kIbmMagnitudeBound)) {
      return TransportReason::Magnitude;
    }
  }
  return std::nullopt;
}

namespace {

// Within 1582 only a zero month, or a zero day in January, sorts before January 1: 1582-01-00
// precedes the origin, 1582-02-00 does not.
bool date_precedes_sas_origin(const CalendarDate& date) {
  if (date.year != 1582) return date.year < 1582;
  return date.month == 0 || (date.month == 1 && date.day == 0);
}

}  // namespace

// The time of day plays no part, so 1582-01-01 at midnight does not precede the origin. Cells of
// other kinds answer false.
bool precedes_sas_date_origin(const CellRef& cell) {
  if (const auto* date = std::get_if<CalendarDate>(&cell)) return date_precedes_sas_origin(*date);
  if (const auto* datetime = std::get_if<DateTime>(&cell)) {
    return date_precedes_sas_origin(datetime->date);
  }
  return false;
}

}  // namespace quelt
