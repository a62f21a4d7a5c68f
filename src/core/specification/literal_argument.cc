/*
 * Decodes literal slots into typed cells and pairs each value with the path it came from. An
 * optional argument first passes a presence check, then has its path rendered and goes through the
 * required-argument route, where an undecodable slot becomes a LiteralFailure holding a copy of
 * that slot. A Missing cell counts as a successful decode, distinct from both failure and absence.
 */
#include "core/specification/literal_argument.h"

#include <cmath>
#include <limits>

#include "core/result.h"
#include "core/value/iso_date.h"

namespace quelt {

namespace {

// Accepts one optional sign followed by decimal digits only; an empty text, a lone sign, a space
// or a decimal point gives nothing.
std::optional<std::int64_t> decode_integer_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::int64_t digit = c - '0';
    // Negative texts accumulate downwards so that the smallest value is exact.
    if (negative) {
      // The bound is tested before multiplying, because signed overflow is undefined. For a last
      // digit of 8 the limit is -922337203685477580, so the text of the smallest value passes; for
      // 9 the limit becomes -922337203685477579 and the same prefix is rejected.
      if (value < (kMin + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      // The mirrored test for positive texts: after 922337203685477580 a last digit of 7 is
      // accepted and 8 is rejected.
      if (value > (kMax - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace

std::optional<OwnedCell> decode_literal_slot(const LiteralSlot& literal) {
  switch (literal.kind) {
    case LiteralKind::Null:
      return OwnedCell{Missing{}};
    case LiteralKind::Boolean:
      return OwnedCell{literal.boolean};
    case LiteralKind::Integer: {
      std::optional<std::int64_t> value = decode_integer_text(literal.text);
      if (!value) return std::nullopt;
      return OwnedCell{*value};
    }
    case LiteralKind::Float:
      if (!std::isfinite(literal.number)) return OwnedCell{Missing{}};
      return OwnedCell{literal.number};
    case LiteralKind::Text:
      return OwnedCell{literal.text};
    case LiteralKind::Date: {
      auto date = parse_iso_date(literal.text);
      if (!date) return std::nullopt;
      return OwnedCell{*date};
    }
    case LiteralKind::DateTime: {
      auto datetime = parse_iso_datetime(literal.text);
      if (!datetime) return std::nullopt;
      return OwnedCell{*datetime};
    }
    case LiteralKind::Other:
    case LiteralKind::Absent:
      return std::nullopt;
  }
  return std::nullopt;
}

std::expected<LiteralArgument, LiteralFailure> literal_call_argument(const LiteralSlot& literal,
                                                                     std::string_view path) {
  std::optional<OwnedCell> value = decode_literal_slot(literal);
  if (!value) return std::unexpected(LiteralFailure{literal, std::string(path)});
  return LiteralArgument{*std::move(value), std::string(path)};
}

std::expected<std::optional<LiteralArgument>, LiteralFailure> optional_literal_argument(
    const AstTree& tree, const LiteralSlot& literal) {
  // The empty inner optional is a success, so callers must check for an error first and for a
  // value second.
  if (!literal.present()) return std::optional<LiteralArgument>();
  QUELT_ASSIGN_OR_RETURN(LiteralArgument argument,
                         literal_call_argument(literal, render_spec_path(tree.paths, literal.path)));
  return std::optional<LiteralArgument>(std::move(argument));
}

}  // namespace quelt
