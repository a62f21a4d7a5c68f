// The parsed form of one expression text: a flat arena of nodes that refer to
// each other by index.
//
// Layout of the arena
// - `nodes` holds the nodes in creation order. A child is always created
//   before its parent, so every child index is smaller than its parent's
//   index, and `root` is the last node created.
// - A node's kind is the index of its `payload` alternative; `kind()` answers
//   it as an ExpressionNodeKind (codes 0 to 19, on which every walker
//   dispatches). The payload structs hold the kind's fields in order; child
//   references are NodeIndex values into the same arena.
// - Every offset (span, anchor, next_token, a call's name span) is a byte
//   offset into `source` that falls on a character boundary.
//
// Per node, beside the payload:
// - `span`: from the first byte of the node's first token to the end of the
//   last token consumed while it was parsed; the node's text is the source
//   cut at it (`node_source_text`).
// - `anchor`: the token that names the node: the operator of And, Or,
//   Comparison and Arithmetic; where "IS", "NOT", "IN", "BETWEEN" or "LIKE"
//   begins for NullTest, InList, Between and Like; the "NOT" of Not; the sign
//   of Sign and of a number with a folded sign; the "(" of Group; the name of
//   Call and Reduction; the span start for every other node.
// - `next_token`: where the token after the node's last token begins (the
//   source length at the end of the text).
// - `depth`: 1 without children, else 1 + the greatest child depth; never
//   above 128.
//
// A tree never changes once `parse_expression` has returned it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/source_span.h"
#include "core/expression/reducer.h"

namespace quelt {

using NodeIndex = std::uint64_t;

enum class ExpressionNodeKind : std::uint8_t {
  Number = 0,
  String = 1,
  Temporal = 2,
  Truth = 3,
  Null = 4,
  Identifier = 5,
  RecordStar = 6,
  Group = 7,
  Not = 8,
  And = 9,
  Or = 10,
  Comparison = 11,
  NullTest = 12,
  InList = 13,
  Between = 14,
  Like = 15,
  Sign = 16,
  Arithmetic = 17,
  Call = 18,
  Reduction = 19,
};

// "=", "<>", "<", "<=", ">", ">=".
enum class ComparisonOperator : std::uint8_t {
  Equal,
  NotEqual,
  Less,
  LessOrEqual,
  Greater,
  GreaterOrEqual,
};

// "+", "-", "*", "/": the operators written in expressions. The checked
// arithmetic has its own operator type with a fifth member (remainder), which
// MOD reaches; `arithmetic_operator_of` converts.
enum class ExpressionArithmeticOperator : std::uint8_t { Add, Subtract, Multiply, Divide };

// Node payloads, one per kind, in kind order. Equality compares the kind's
// fields only (child indices included), never span, anchor or depth.
struct NumberNode {
  bool is_float = false;  // the text holds ".", "e" or "E"
  std::string text;       // as written, with a folded sign first ("-3", "+1.5")
  friend bool operator==(const NumberNode&, const NumberNode&) = default;
};
struct StringNode {
  std::string value;  // between the quotes, each doubled quote made single
  friend bool operator==(const StringNode&, const StringNode&) = default;
};
struct TemporalNode {
  bool is_datetime = false;
  std::string text;  // the value of the string after DATE or DATETIME
  friend bool operator==(const TemporalNode&, const TemporalNode&) = default;
};
struct TruthNode {
  bool value = false;
  friend bool operator==(const TruthNode&, const TruthNode&) = default;
};
struct NullNode {
  friend bool operator==(const NullNode&, const NullNode&) = default;
};
// The name is the node's text: "AGE" or "DM.AGE".
struct IdentifierNode {
  friend bool operator==(const IdentifierNode&, const IdentifierNode&) = default;
};
// The text is the qualifier followed by ".*".
struct RecordStarNode {
  friend bool operator==(const RecordStarNode&, const RecordStarNode&) = default;
};
struct GroupNode {
  NodeIndex inner = 0;
  friend bool operator==(const GroupNode&, const GroupNode&) = default;
};
struct NotNode {
  NodeIndex operand = 0;
  friend bool operator==(const NotNode&, const NotNode&) = default;
};
struct AndNode {
  NodeIndex left = 0;
  NodeIndex right = 0;
  friend bool operator==(const AndNode&, const AndNode&) = default;
};
struct OrNode {
  NodeIndex left = 0;
  NodeIndex right = 0;
  friend bool operator==(const OrNode&, const OrNode&) = default;
};
struct ComparisonNode {
  ComparisonOperator op{};
  NodeIndex left = 0;
  NodeIndex right = 0;
  friend bool operator==(const ComparisonNode&, const ComparisonNode&) = default;
};
struct NullTestNode {
  bool negated = false;
  NodeIndex operand = 0;
  friend bool operator==(const NullTestNode&, const NullTestNode&) = default;
};
struct InListNode {
  bool negated = false;
  NodeIndex subject = 0;
  std::vector<NodeIndex> items;  // at least one
  friend bool operator==(const InListNode&, const InListNode&) = default;
};
struct BetweenNode {
  bool negated = false;
  NodeIndex subject = 0;
  NodeIndex low = 0;
  NodeIndex high = 0;
  friend bool operator==(const BetweenNode&, const BetweenNode&) = default;
};
struct LikeNode {
  bool negated = false;
  std::optional<char32_t> escape;  // the ESCAPE code point, when given
  NodeIndex subject = 0;
  NodeIndex pattern = 0;
  friend bool operator==(const LikeNode&, const LikeNode&) = default;
};
struct SignNode {
  bool negative = false;  // "-"
  NodeIndex operand = 0;
  friend bool operator==(const SignNode&, const SignNode&) = default;
};
struct ArithmeticNode {
  ExpressionArithmeticOperator op{};
  NodeIndex left = 0;
  NodeIndex right = 0;
  friend bool operator==(const ArithmeticNode&, const ArithmeticNode&) = default;
};
struct CallNode {
  SourceSpan name;              // the function name as written
  std::vector<NodeIndex> args;  // possibly empty
  friend bool operator==(const CallNode&, const CallNode&) = default;
};
struct ReductionNode {
  Reducer reducer{};
  SourceSpan name;  // the reducer name as written
  NodeIndex argument = 0;
  friend bool operator==(const ReductionNode&, const ReductionNode&) = default;
};

// The alternative index equals the ExpressionNodeKind code.
using ExpressionPayload =
    std::variant<NumberNode, StringNode, TemporalNode, TruthNode, NullNode, IdentifierNode,
                 RecordStarNode, GroupNode, NotNode, AndNode, OrNode, ComparisonNode, NullTestNode,
                 InListNode, BetweenNode, LikeNode, SignNode, ArithmeticNode, CallNode,
                 ReductionNode>;

// The special members are defined out of line, so that a translation unit
// that copies nodes does not instantiate them over every payload.
struct ExpressionNode {
  ExpressionPayload payload;
  SourceSpan span;
  std::uint64_t anchor = 0;
  std::uint64_t next_token = 0;
  std::uint64_t depth = 1;

  ExpressionNode();
  ExpressionNode(const ExpressionNode&);
  ExpressionNode(ExpressionNode&&) noexcept;
  ExpressionNode& operator=(const ExpressionNode&);
  ExpressionNode& operator=(ExpressionNode&&) noexcept;
  ~ExpressionNode();

  ExpressionNodeKind kind() const noexcept {
    return static_cast<ExpressionNodeKind>(payload.index());
  }
  // The payload of the expected kind; another kind is a broken invariant.
  template <typename Payload>
  const Payload& as() const {
    const Payload* found = std::get_if<Payload>(&payload);
    if (found == nullptr) wrong_node_kind();
    return *found;
  }

 private:
  [[noreturn]] static void wrong_node_kind();
};

// Equal kinds and equal fields of that kind (`span`, `anchor`, `next_token`
// and `depth` do not take part).
bool node_payload_equal(const ExpressionNode& a, const ExpressionNode& b);

struct ExpressionTree {
  std::string source;  // an owned copy of the expression text
  std::vector<ExpressionNode> nodes;
  NodeIndex root = 0;

  // The node at `index`; an index outside the arena is a broken invariant.
  const ExpressionNode& node(NodeIndex index) const;
};

// The source cut at the node's span.
std::string_view node_source_text(const ExpressionTree& tree, NodeIndex index);

// The source between two byte offsets, which must lie on character
// boundaries with `start` <= `end` <= the source length.
std::string_view source_slice(const ExpressionTree& tree, std::uint64_t start, std::uint64_t end);

// Follows Group nodes to their inner node until a node of another kind.
NodeIndex unwrap_groups(const ExpressionTree& tree, NodeIndex index);

// The number of code points before `byte` (the bytes before it that are not
// UTF-8 continuation bytes, 0x80 to 0xBF).
std::uint64_t character_offset(std::string_view source, std::uint64_t byte);
std::uint64_t character_offset(const ExpressionTree& tree, std::uint64_t byte);

// The operands of a node in operand order: Group, Not, Sign and NullTest one;
// And, Or, Comparison, Arithmetic two (left, right); Like subject, pattern;
// InList the subject, then its items; Between subject, low, high; Call its
// arguments; Reduction its argument; every other kind none.
std::vector<NodeIndex> node_children(const ExpressionNode& node);

}  // namespace quelt
