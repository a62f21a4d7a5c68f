/*
 * Decodes literal nodes into cells and fills the per-node tables of scalar functions and LIKE
 * patterns. decode_literal depends on its node alone, while resolve_evaluation_tables walks the
 * whole arena and stores each result under the index of the call or LIKE node. Malformed literal
 * text trips a check instead of yielding a value.
 */
#include "core/expression/bound_expression.h"

#include <charconv>
#include <cmath>

#include "core/internal_error.h"
#include "core/value/iso_date.h"

namespace quelt {

namespace {

// from_chars takes a leading minus but not a plus, so only the plus is removed. The minus stays
// with the digits, which lets -9223372036854775808 decode although its magnitude alone would not
// fit. Text out of range or only partly read fails the check.
std::int64_t decode_integer(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  QUELT_CHECK(error == std::errc{} && end == text.data() + text.size(),
              "an admitted integer literal");
  return value;
}

// The decimal exponent of the leading significant digit of a float literal
// with at least one non-zero digit (sign already removed).
long leading_digit_exponent(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view written = text.substr(e + 1);
    if (!written.empty() && written.front() == '+') written.remove_prefix(1);
    // A written exponent beyond the range of long is beyond every double too.
    const auto [end, error] =
        std::from_chars(written.data(), written.data() + written.size(), exponent);
    // from_chars leaves its output untouched when out of range, so a huge exponent of the written
    // sign is set here.
    if (error != std::errc{}) exponent = written.front() == '-' ? -100000 : 100000;
  }
  const std::size_t point = mantissa.find('.');
  const std::size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
  // The first non-zero digit's place relative to the point gives its power of ten: in 250e3 the 2
  // yields 2 + 3 = 5, in 0.0012e5 the 1 yields -3 + 5 = 2.
  for (std::size_t i = 0; i < mantissa.size(); ++i) {
    if (mantissa[i] == '.' || mantissa[i] == '0') continue;
    const long position = i < integer_digits ? static_cast<long>(integer_digits - i - 1)
                                             : -static_cast<long>(i - integer_digits);
    return exponent + position;
  }
  return 0;
}

// The nearest double of a float literal; Missing when it overflows to
// infinity, a zero of the literal's sign when it underflows.
OwnedCell decode_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  QUELT_CHECK(end == text.data() + text.size() &&
                  (error == std::errc{} || error == std::errc::result_out_of_range),
              "the number grammar");
  // The error code is the same for overflow and underflow, so the leading digit decides: 1e400
  // gives 400 and Missing, -1e-400 gives -400 and then -0.0.
  if (error == std::errc::result_out_of_range) {
    if (leading_digit_exponent(text) > 0) return Missing{};
    value = 0.0;
  }
  if (!std::isfinite(value)) return Missing{};
  return negative ? -value : value;
}

}  // namespace

void resolve_evaluation_tables(BoundExpression& bound) {
  const ExpressionTree& tree = bound.tree;
  // Both tables are sized to the arena before the loop, so every index below is in range and a
  // repeated call keeps no old entries.
  bound.functions.assign(tree.nodes.size(), std::nullopt);
  bound.like_patterns.assign(tree.nodes.size(), std::nullopt);
  for (NodeIndex index = 0; index < tree.nodes.size(); ++index) {
    const ExpressionNode& node = tree.nodes[index];
    if (const auto* call = std::get_if<CallNode>(&node.payload)) {
      bound.functions[index] =
          lookup_scalar_function(source_slice(tree, call->name.start, call->name.end));
    } else if (const auto* like = std::get_if<LikeNode>(&node.payload)) {
      // Groups are looked through so that LIKE ('a%') is translated here too.
      const auto* pattern =
          std::get_if<StringNode>(&tree.node(unwrap_groups(tree, like->pattern)).payload);
      if (pattern != nullptr) {
        bound.like_patterns[index] = translate_like_pattern(pattern->value, like->escape);
      }
    }
  }
}

// An empty optional means the node is no literal; a cell holding Missing means NULL or an
// overflowed float. Callers must keep the two apart.
std::optional<OwnedCell> decode_literal(const ExpressionNode& node) {
  switch (node.kind()) {
    case ExpressionNodeKind::Number: {
      const auto& number = node.as<NumberNode>();
      if (number.is_float) return decode_float(number.text);
      return OwnedCell(decode_integer(number.text));
    }
    case ExpressionNodeKind::String:
      return OwnedCell(node.as<StringNode>().value);
    case ExpressionNodeKind::Temporal: {
      const auto& temporal = node.as<TemporalNode>();
      if (temporal.is_datetime) {
        const auto parsed = parse_iso_datetime(temporal.text);
        QUELT_CHECK(parsed.has_value(), "an admitted datetime literal");
        return OwnedCell(*parsed);
      }
      const auto parsed = parse_iso_date(temporal.text);
      QUELT_CHECK(parsed.has_value(), "an admitted date literal");
      return OwnedCell(*parsed);
    }
    case ExpressionNodeKind::Truth:
      return OwnedCell(node.as<TruthNode>().value);
    case ExpressionNodeKind::Null:
      return OwnedCell(Missing{});
    default:
      return std::nullopt;
  }
}

}  // namespace quelt
