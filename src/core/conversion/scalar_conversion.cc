/*
 * Converts one cell to a declared column type and reports a failure as a status beside the
 * offending JSON. convert_scalar settles Missing first, then picks to_text, to_number or
 * to_temporal by target; text cells go on to text_to_number or text_to_temporal. Number texts have
 * their shape checked before std::from_chars reads them, and plain integer texts bound for Int
 * stay off the double path so that large values keep every digit. Results are built by converted
 * and failed, which keep the held alternative in step with the status that the accessors check.
 */
#include "core/conversion/scalar_conversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/internal_error.h"
#include "core/value/iso_date.h"
#include "core/value/number_text.h"
#include "core/conversion/value_json.h"

namespace quelt {

namespace {

// The source kind and target given here are only the struct's defaults; they carry meaning on a
// failure alone.
ScalarConversion converted(OwnedCell cell) {
  return ScalarConversion{std::move(cell), ValueKind::Missing, ColumnType::Str,
                          ConversionStatus::Converted};
}

ScalarConversion failed(JsonValue value, ValueKind source_kind, ColumnType target,
                        ConversionStatus status) {
  return ScalarConversion{std::move(value), source_kind, target, status};
}

ScalarConversion unconvertible(const OwnedCell& cell, ColumnType target) {
  return failed(value_to_json(cell), value_kind_of(cell), target, ConversionStatus::Unconvertible);
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// The shape of a decimal number text: optional sign, digits, optionally "."
// and digits, optionally "e"/"E", an optional sign and digits.
struct NumberShape {
  bool negative = false;
  std::string_view integer_digits;
  std::string_view fraction_digits;  // empty when there is no "."
  bool has_point = false;
  bool has_exponent = false;
  bool exponent_negative = false;
  std::string_view exponent_digits;
};

// Answers nothing unless the whole text fits. "-12.50e+3" gives negative, "12", "50" and exponent
// "3", while ".5", "5.", "1e" and " 1" are refused. The digit fields are views into the text,
// which must outlive the shape.
std::optional<NumberShape> read_number_shape(std::string_view text) {
  NumberShape shape;
  std::size_t i = 0;
  auto take_digits = [&]() {
    std::size_t start = i;
    while (i < text.size() && is_decimal_digit(text[i])) ++i;
    return text.substr(start, i - start);
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    shape.negative = text[i] == '-';
    ++i;
  }
  shape.integer_digits = take_digits();
  if (shape.integer_digits.empty()) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    shape.has_point = true;
    shape.fraction_digits = take_digits();
    if (shape.fraction_digits.empty()) return std::nullopt;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    shape.has_exponent = true;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      shape.exponent_negative = text[i] == '-';
      ++i;
    }
    shape.exponent_digits = take_digits();
    if (shape.exponent_digits.empty()) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  return shape;
}

bool is_missing_number_spelling(std::string_view text) {
  // Tested before the sign is dropped, so a signed ".nan" is no missing spelling, while "-.inf"
  // is.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return text == ".inf" || text == ".Inf" || text == ".INF";
}

// The integer text with "+" and leading zeros dropped, "-" kept.
std::string canonical_integer(const NumberShape& shape) {
  std::string_view digits = shape.integer_digits;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  std::string out;
  // Negative zero loses its sign: "-000" becomes "0", and "-007" becomes "-7".
  if (shape.negative && digits != "0") out.push_back('-');
  out += digits;
  return out;
}

// When from_chars reports a text out of the double range, the text either
// overflows (its magnitude is at least 10^308) or underflows below half the
// smallest subnormal. The decimal exponent of its first non-zero digit tells
// which; the exponent is read saturating so that any digit count is safe.
bool overflows_double(const NumberShape& shape) {
  constexpr std::int64_t kSaturation = std::int64_t{1} << 50;
  std::int64_t exponent = 0;
  for (char c : shape.exponent_digits) {
    // Clamping after each digit keeps the next step near 10 * 2^50, well inside 64 bits, however
    // many digits follow.
    exponent = std::min(kSaturation, exponent * 10 + (c - '0'));
  }
  if (shape.exponent_negative) exponent = -exponent;
  // Position of the first non-zero digit relative to the decimal point.
  std::int64_t lead = 0;
  std::size_t first = shape.integer_digits.find_first_not_of('0');
  if (first != std::string_view::npos) {
    // "0012" has its first non-zero digit at index 2 of 4, so lead is 1, as in 1.2e1.
    lead = static_cast<std::int64_t>(shape.integer_digits.size() - first) - 1;
  } else {
    std::size_t frac_first = shape.fraction_digits.find_first_not_of('0');
    QUELT_CHECK(frac_first != std::string_view::npos, "out-of-range number has a non-zero digit");
    // "0.001" has two zeros after the point, so lead is -3.
    lead = -static_cast<std::int64_t>(frac_first) - 1;
  }
  // The text is already known to be outside the double range, so the sign of the sum is enough.
  // "1e400" gives 400 and overflows; "0.001e-400" gives -403 and underflows.
  return exponent + lead >= 0;
}

// The nearest double of a number text of valid shape; infinity when the
// text overflows the double range.
double nearest_double(std::string_view text, const NumberShape& shape) {
  // std::from_chars accepts a leading "-" but not a leading "+".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  QUELT_CHECK(ptr == text.data() + text.size(), "number text reads whole");
  // On this error from_chars leaves the value unset, so infinity or zero is chosen here and the
  // sign put back.
  if (ec == std::errc::result_out_of_range) {
    value = overflows_double(shape) ? std::numeric_limits<double>::infinity() : 0.0;
    if (shape.negative) value = -value;
  } else {
    QUELT_CHECK(ec == std::errc(), "number text reads as a double");
  }
  return value;
}

// -2^63 <= x < 2^63 and x whole.
ScalarConversion float_to_int(double value) {
  constexpr double kTwo63 = 9223372036854775808.0;
  // The range test must precede the cast, which is undefined for a double that does not fit. The
  // upper bound is strict because 2^63 is itself a double but one above the largest int64, whereas
  // -2^63 fits.
  if (std::isfinite(value) && value >= -kTwo63 && value < kTwo63 && std::trunc(value) == value) {
    return converted(static_cast<std::int64_t>(value));
  }
  return failed(JsonValue::number(Number::from_double(value)), ValueKind::Float, ColumnType::Int,
                ConversionStatus::OutOfRange);
}

ScalarConversion text_to_number(const std::string& text, ColumnType target) {
  // These spellings have no leading digit, so the shape check below would refuse them as text.
  if (is_missing_number_spelling(text)) return converted(Missing{});
  auto shape = read_number_shape(text);
  if (!shape) {
    return failed(JsonValue::string(text), ValueKind::Str, target, ConversionStatus::Unconvertible);
  }
  // Read directly as an integer, because a double would round 9007199254740993 to
  // 9007199254740992.
  if (target == ColumnType::Int && !shape->has_point && !shape->has_exponent) {
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && ptr == digits.data() + digits.size()) return converted(value);
    QUELT_CHECK(ec == std::errc::result_out_of_range, "integer text reads or overflows");
    auto number = Number::parse(canonical_integer(*shape));
    QUELT_CHECK(number.has_value(), "canonical integer");
    // The source kind is Int although the cell was text, and the value is the number in canonical
    // form: "+0099999999999999999999" is reported as 99999999999999999999.
    return failed(JsonValue::number(std::move(*number)), ValueKind::Int, target,
                  ConversionStatus::OutOfRange);
  }
  double value = nearest_double(text, *shape);
  // An overflowing text counts as missing for Int as well, so "1e400" converts to Missing, while
  // "1e30" is finite and fails as OutOfRange for Int.
  if (std::isinf(value)) return converted(Missing{});
  if (target == ColumnType::Float) return converted(value);
  // Texts with a point or exponent still convert when whole: "1.5e1" gives 15, but "1.5" fails
  // with source kind Float.
  return float_to_int(value);
}

ScalarConversion text_to_temporal(const std::string& text, ColumnType target) {
  auto refused = [&] {
    return failed(JsonValue::string(text), ValueKind::Str, target,
                  ConversionStatus::InvalidDateText);
  };
  if (target == ColumnType::Date) {
    auto date = parse_iso_date(text);
    return date ? converted(*date) : refused();
  }
  auto datetime = parse_iso_datetime(text);
  return datetime ? converted(*datetime) : refused();
}

ScalarConversion to_text(const OwnedCell& cell) {
  switch (cell_kind(cell)) {
    case CellKind::Str:
      return converted(cell);
    case CellKind::Int:
      return converted(std::to_string(std::get<std::int64_t>(cell)));
    case CellKind::Float:
      return converted(format_float_shortest(std::get<double>(cell)));
    case CellKind::Date:
      return converted(format_iso_date(std::get<CalendarDate>(cell)));
    case CellKind::DateTime:
      return converted(format_iso_datetime(std::get<DateTime>(cell)));
    case CellKind::Missing:
    case CellKind::Bool:
      break;
  }
  // A Bool has no text form here and is refused. Missing does not arrive through convert_scalar,
  // which answers it first.
  return unconvertible(cell, ColumnType::Str);
}

ScalarConversion to_number(const OwnedCell& cell, ColumnType target) {
  switch (cell_kind(cell)) {
    case CellKind::Str:
      return text_to_number(std::get<std::string>(cell), target);
    case CellKind::Int: {
      std::int64_t value = std::get<std::int64_t>(cell);
      if (target == ColumnType::Int) return converted(value);
      // Integers beyond 2^53 in magnitude may be rounded to a neighbouring double; this is not
      // reported as a failure.
      return converted(static_cast<double>(value));
    }
    case CellKind::Float: {
      double value = std::get<double>(cell);
      if (target == ColumnType::Float) return converted(value);
      return float_to_int(value);
    }
    default:
      break;
  }
  // Bool, Date and DateTime cells end here: a Bool does not become 0 or 1, nor a date a day count.
  return unconvertible(cell, target);
}

ScalarConversion to_temporal(const OwnedCell& cell, ColumnType target) {
  // Only the exact temporal kind passes through. A DateTime is not cut down to a Date, nor a Date
  // widened to a DateTime; both are Unconvertible.
  const CellKind same = target == ColumnType::Date ? CellKind::Date : CellKind::DateTime;
  if (cell_kind(cell) == same) return converted(cell);
  if (cell_kind(cell) == CellKind::Str)
    return text_to_temporal(std::get<std::string>(cell), target);
  return unconvertible(cell, target);
}

}  // namespace

std::string_view conversion_status_name(ConversionStatus status) {
  switch (status) {
    case ConversionStatus::Unconvertible:
      return "Unconvertible";
    case ConversionStatus::OutOfRange:
      return "OutOfRange";
    case ConversionStatus::InvalidDateText:
      return "InvalidDateText";
    case ConversionStatus::Converted:
      return "Converted";
  }
  internal_error("conversion status in range");
}

const OwnedCell& ScalarConversion::cell() const {
  QUELT_CHECK(converted() && std::holds_alternative<OwnedCell>(value), "converted scalar");
  return std::get<OwnedCell>(value);
}

// Callable only on an expiring result, since the cell is moved out of it.
OwnedCell ScalarConversion::take_cell() && {
  QUELT_CHECK(converted() && std::holds_alternative<OwnedCell>(value), "converted scalar");
  return std::get<OwnedCell>(std::move(value));
}

const JsonValue& ScalarConversion::offending_value() const {
  QUELT_CHECK(!converted() && std::holds_alternative<JsonValue>(value), "failed conversion");
  return std::get<JsonValue>(value);
}

ScalarConversion convert_scalar(const OwnedCell& cell, ColumnType target) {
  // Must come before the switch, as the helpers would refuse Missing as Unconvertible.
  if (cell_kind(cell) == CellKind::Missing) return converted(Missing{});
  switch (target) {
    case ColumnType::Str:
      return to_text(cell);
    case ColumnType::Int:
    case ColumnType::Float:
      return to_number(cell, target);
    case ColumnType::Date:
    case ColumnType::DateTime:
      return to_temporal(cell, target);
  }
  internal_error("column type in range");
}

}  // namespace quelt
