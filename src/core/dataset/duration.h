// ISO 8601 fixed-length durations (weeks, days, hours, minutes, seconds) read
// into a number of a unit, and amounts of a unit written as duration text.
// Amounts are summed and split exactly, in arbitrary-precision integers; only
// the final reading as a double rounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/value/owned_cell.h"

namespace quelt {

enum class ElapsedUnit : std::uint8_t;
struct TemporalVerbCall;

// digits [("." | ",") digits]: the value mantissa × 10^-scale, the mantissa
// being the integer digits and the fraction digits without trailing zeros.
struct DurationNumber {
  std::string mantissa;  // decimal digits, possibly with leading zeros
  std::size_t scale = 0;
  bool has_separator = false;
  friend bool operator==(const DurationNumber&, const DurationNumber&) = default;
};
std::optional<DurationNumber> parse_duration_number(std::string_view text);

// The length of the duration in the unit; nothing for text outside the
// fixed-length form or a length that is no finite double.
std::optional<double> parse_duration_text(std::string_view text, ElapsedUnit unit);

// The amount of the unit as duration text ("PT1H30M", "-P1D", "PT0S");
// nothing when a float amount's length in seconds is not finite.
std::optional<std::string> format_duration_text(std::variant<std::int64_t, double> amount,
                                                ElapsedUnit unit);

// One cell of duration_value and of duration_text. A cell of a kind the
// operation does not take, which the data can hold when the declaration
// checks could not know the operand's kind, is the operation's operand type
// condition. A text or an amount that gives no result is `Unreadable`.
struct DurationUnreadable {
  friend bool operator==(const DurationUnreadable&, const DurationUnreadable&) = default;
};
using DurationValueCell = std::variant<Missing, double, DurationUnreadable, Diagnostic>;
using DurationTextCell = std::variant<Missing, std::string, DurationUnreadable, Diagnostic>;
DurationValueCell duration_value_cell(const TemporalVerbCall& call, const CellRef& cell);
DurationTextCell duration_text_cell(const TemporalVerbCall& call, const CellRef& cell);

}  // namespace quelt
