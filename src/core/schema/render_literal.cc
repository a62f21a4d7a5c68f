/*
 * Renders a document node as literal text by handing the shared node renderer a notation:
 * spellings, float writer, escape grammar and depth limit. The float writer lays out the shortest
 * round-trip digits around a decimal point or an exponent.
 */
#include "core/schema/render_literal.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "core/internal_error.h"
#include "core/document/document.h"
#include "core/document/path_render.h"
#include "core/result.h"
#include "core/text_escape/text_escape.h"
#include "core/value/number_text.h"

namespace quelt {

std::string render_literal_float(double value) {
  QUELT_CHECK(std::isfinite(value), "a rendered float is finite");
  std::string out;
  // The sign bit is read instead of comparing with zero, so negative zero keeps its sign and
  // becomes "-0.0".
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0) return out + "0.0";
  // The shortest round-trip digits D (no trailing zeros) and the exponent e
  // of the first digit: magnitude = D[0].D[1..] × 10^e.
  const ShortestFloatDigits shortest = shortest_float_digits(magnitude);
  const std::string& digits = shortest.digits;
  // The exponent that comes with the digits belongs to the last one: 1234.5 has digits "12345" and
  // exponent -1, so the first digit stands at -1 + 5 - 1 = 3.
  const int exponent = shortest.exponent + static_cast<int>(digits.size()) - 1;

  if (exponent >= -4 && exponent < 16) {
    // Plain notation with at least one fractional digit.
    const int integer_digits = exponent + 1;
    // For 0.00015 the digits are "15" and `integer_digits` is -3, so three zeros go between "0."
    // and the digits.
    if (integer_digits <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-integer_digits), '0');
      out += digits;
    } else if (static_cast<std::size_t>(integer_digits) >= digits.size()) {
      // For 1200 the digits are "12" and `integer_digits` is 4: two zeros fill the places the
      // shortest digits leave out, giving "1200.0".
      out += digits;
      out.append(static_cast<std::size_t>(integer_digits) - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(integer_digits));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(integer_digits));
    }
    return out;
  }
  out.push_back(digits[0]);
  // A single digit gets no point, so 1e16 stays "1e16" while 1.5e-5 has one.
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out += std::to_string(exponent);
  return out;
}

std::expected<std::string, ValidationFailure> render_literal(const Document& document,
                                                             std::uint64_t node,
                                                             std::uint32_t level) {
  static constexpr LiteralNotation kSchemaNotation{"null",
                                                   "true",
                                                   "false",
                                                   &render_literal_float,
                                                   EscapeGrammar::Literal,
                                                   kValidationDepthLimit};
  std::string out;
  // A false return is reported as the depth failure, and the text gathered so far is dropped.
  if (!render_node_literal(out, document.nodes(), node, level != 0, level, kSchemaNotation)) {
    return std::unexpected(validation_depth_failure());
  }
  return out;
}

}  // namespace quelt
