/*
 * Turns literal slots into typed cells. One decoder does the conversion and answers with an empty
 * optional on failure; the wrappers around it add the spec path and turn that failure into an
 * error. They differ in where the path comes from and in how they treat an absent slot.
 */
#include "core/ast/literal_decoding.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/value/iso_date.h"

namespace quelt {

namespace {

// An optional sign and decimal digits only; negative texts accumulate
// downwards so that the smallest value is reached exactly.
std::optional<std::int64_t> decode_integer_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Covers a lone sign as well as an empty text, neither of which has a digit to read.
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  // The count includes leading zeros, so a long zero-padded text takes the checked loop below and
  // still decodes.
  if (text.size() <= 15) {  // at most 999,999,999,999,999: cannot overflow
    for (char c : text) value = value * 10 + (c - '0');
    return negative ? -value : value;
  }
  for (char c : text) {
    const std::int64_t digit = c - '0';
    if (__builtin_mul_overflow(value, std::int64_t{10}, &value)) return std::nullopt;
    // For "-9223372036854775808" the last step takes 8 from -9223372036854775800 and lands on the
    // minimum; building the positive value first would overflow, since the maximum ends in 7.
    if (negative ? __builtin_sub_overflow(value, digit, &value)
                 : __builtin_add_overflow(value, digit, &value)) {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace

std::optional<OwnedCell> decode_literal_value(const LiteralSlot& literal) {
  switch (literal.kind) {
    case LiteralKind::Null:
      return OwnedCell{Missing{}};
    case LiteralKind::Boolean:
      return OwnedCell{literal.boolean};
    case LiteralKind::Integer:
      if (auto value = decode_integer_text(literal.text)) return OwnedCell{*value};
      return std::nullopt;
    case LiteralKind::Float:
      if (std::isfinite(literal.number)) return OwnedCell{literal.number};
      // A non-finite number still counts as decoded, so callers get a missing cell and no error.
      return OwnedCell{Missing{}};
    case LiteralKind::Text:
      return OwnedCell{literal.text};
    case LiteralKind::Date:
      if (auto date = parse_iso_date(literal.text)) return OwnedCell{*date};
      return std::nullopt;
    case LiteralKind::DateTime:
      if (auto datetime = parse_iso_datetime(literal.text)) return OwnedCell{*datetime};
      return std::nullopt;
    case LiteralKind::Other:
    case LiteralKind::Absent:
      break;
  }
  return std::nullopt;
}

SpecError literal_required_error(const LiteralSlot& literal, std::string_view path) {
  if (literal.kind == LiteralKind::Integer) {
    return spec_error::IntegerOverflow{{IntegerLiteralOverflow{std::string(path), literal.text}}};
  }
  return spec_error::Unsupported{{UnsupportedConstruct{"literal", std::string(path)}}};
}

std::expected<std::optional<OwnedCell>, SpecError> decode_node_literal(const AstTree& tree,
                                                                       const LiteralSlot& slot) {
  // Keeps three outcomes apart: an empty optional when no literal is present, a cell holding
  // Missing for a written null, and an error for a literal that does not decode.
  if (!slot.present()) return std::optional<OwnedCell>{};
  std::string path = render_spec_path(tree.paths, slot.path);
  std::optional<OwnedCell> value = decode_literal_value(slot);
  if (!value) return std::unexpected(literal_required_error(slot, path));
  return value;
}

std::expected<std::optional<LocatedConstant>, SpecError> optional_node_literal(
    const AstTree& tree, const LiteralSlot& slot) {
  if (!slot.present()) return std::optional<LocatedConstant>{};
  std::string path = render_spec_path(tree.paths, slot.path);
  std::optional<OwnedCell> value = decode_literal_value(slot);
  if (!value) return std::unexpected(literal_required_error(slot, path));
  // The path is moved only here, after its last use in the error above.
  return LocatedConstant{std::move(path), std::move(*value)};
}

// Unlike the two functions above, this one has no early return for an absent slot, which therefore
// ends as an unsupported "literal" at the caller's path.
std::expected<OwnedCell, SpecError> decode_literal_at(const LiteralSlot& literal,
                                                      std::string_view path) {
  std::optional<OwnedCell> value = decode_literal_value(literal);
  if (!value) return std::unexpected(literal_required_error(literal, path));
  return std::move(*value);
}

}  // namespace quelt
