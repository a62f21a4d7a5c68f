/*
 * Gives a scalar node the key it is compared by. Bools, integers and whole-number floats all
 * become an IntegerKey holding decimal text, so equal numbers of different node kinds meet in one
 * alternative. whole_float_decimal_text decides which floats take that route, and scalar_key keeps
 * the others by their bits.
 */
#include "core/document/scalar_key.h"

#include <bit>
#include <charconv>
#include <cmath>

#include "core/internal_error.h"
#include "core/document/document_node.h"

namespace quelt {

std::optional<std::string> whole_float_decimal_text(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  // Negative zero also compares equal to 0.0 and leaves here; to_chars would write it as "-0", a
  // different key.
  if (value == 0.0) return std::string("0");
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  // Normal doubles have an implicit leading bit that is not stored; subnormals, with biased
  // exponent 0, have none.
  const std::uint64_t mantissa =
      biased_exponent != 0 ? fraction | (std::uint64_t{1} << 52) : fraction;
  // The magnitude is now mantissa * 2^exponent, the bias 1023 and the 52 fraction bits making up
  // 1075. For 2.5 the biased exponent is 1024, so exponent is -51 and the low 51 mantissa bits
  // hold the .5; they are not zero, so there is no whole text.
  const int exponent = biased_exponent != 0 ? biased_exponent - 1075 : -1074;
  if (exponent < 0) {
    const int shift = -exponent;
    // The mantissa is below 2^53, so a larger shift means a nonzero value below 1. Leaving here
    // also keeps the shift on the next line under 64 bits.
    if (shift > 52) return std::nullopt;
    if ((mantissa & ((std::uint64_t{1} << shift) - 1)) != 0) return std::nullopt;
  }
  // A whole-number double is exactly representable in fixed notation with no
  // fraction digits, and to_chars renders it exactly (up to 309 digits).
  char buffer[400];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
  QUELT_CHECK(ec == std::errc(), "whole float fits its decimal buffer");
  return std::string(buffer, end);
}

std::optional<ScalarKey> scalar_key(const DocumentNode& node) {
  switch (node.kind()) {
    case DocumentNodeKind::Null:
      return ScalarKey(NullKey{});
    case DocumentNodeKind::Bool:
      return ScalarKey(IntegerKey{node.bool_value() ? "1" : "0"});
    case DocumentNodeKind::Integer:
      return ScalarKey(IntegerKey{std::string(node.integer_text())});
    case DocumentNodeKind::Float: {
      const double value = node.float_value();
      if (auto whole = whole_float_decimal_text(value)) {
        return ScalarKey(IntegerKey{std::move(*whole)});
      }
      // Infinities and NaNs land here too, so two NaNs with different bits are different keys.
      return ScalarKey(FloatKey{std::bit_cast<std::uint64_t>(value)});
    }
    case DocumentNodeKind::Text:
      // The text is not copied, unlike an integer's, so this key must not outlive the node.
      return ScalarKey(TextScalarKey{node.text_value()});
    case DocumentNodeKind::Sequence:
    case DocumentNodeKind::Mapping:
      return std::nullopt;
  }
  internal_error("document node kind is known");
}

}  // namespace quelt
