/*
 * Gives read access to a parsed expression's node arena: nodes by index, source text by span, and
 * operands by kind. Text lookups go from a node to its span and then through one checked slice, so
 * a bad index or an offset inside a character stops as a broken invariant. The slices are views
 * into the tree's own source string and must not outlive it. Nothing here changes a tree.
 */
#include "core/expression/expression_tree.h"

#include <type_traits>

#include "core/internal_error.h"

namespace quelt {

namespace {

bool is_continuation_byte(char c) {
  // Where char is signed, bytes from 0x80 up are negative, and the range test would fail without
  // this cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 && byte <= 0xBF;
}

bool is_character_boundary(std::string_view source, std::uint64_t byte) {
  // The end of the text counts as a boundary and is tested first, so source[byte] is read only
  // inside the text. For a text of one two-byte character, 0 and 2 are boundaries and 1 is not.
  return byte == source.size() || (byte < source.size() && !is_continuation_byte(source[byte]));
}

// The operands of each kind, in operand order.
struct Children {
  std::vector<NodeIndex> operator()(const GroupNode& n) const { return {n.inner}; }
  std::vector<NodeIndex> operator()(const NotNode& n) const { return {n.operand}; }
  std::vector<NodeIndex> operator()(const SignNode& n) const { return {n.operand}; }
  std::vector<NodeIndex> operator()(const NullTestNode& n) const { return {n.operand}; }
  std::vector<NodeIndex> operator()(const AndNode& n) const { return {n.left, n.right}; }
  std::vector<NodeIndex> operator()(const OrNode& n) const { return {n.left, n.right}; }
  std::vector<NodeIndex> operator()(const ComparisonNode& n) const { return {n.left, n.right}; }
  std::vector<NodeIndex> operator()(const ArithmeticNode& n) const { return {n.left, n.right}; }
  std::vector<NodeIndex> operator()(const LikeNode& n) const { return {n.subject, n.pattern}; }
  // The subject comes first, so `x IN (a, b)` yields x, a, b.
  std::vector<NodeIndex> operator()(const InListNode& n) const {
    std::vector<NodeIndex> children;
    children.reserve(n.items.size() + 1);
    children.push_back(n.subject);
    children.insert(children.end(), n.items.begin(), n.items.end());
    return children;
  }
  std::vector<NodeIndex> operator()(const BetweenNode& n) const {
    return {n.subject, n.low, n.high};
  }
  std::vector<NodeIndex> operator()(const CallNode& n) const { return n.args; }
  std::vector<NodeIndex> operator()(const ReductionNode& n) const { return {n.argument}; }
  // Overload resolution picks this only when no exact overload above fits. A new payload with
  // child indices must get its own overload, or walkers would silently take it for a leaf.
  std::vector<NodeIndex> operator()(const auto&) const { return {}; }
};

}  // namespace

// Backs the noexcept moves below. It also matters for the arena: a growing vector moves its
// elements only if that can't throw, and otherwise copies them.
static_assert(std::is_nothrow_move_constructible_v<ExpressionPayload> &&
              std::is_nothrow_move_assignable_v<ExpressionPayload>);

ExpressionNode::ExpressionNode() = default;
ExpressionNode::ExpressionNode(const ExpressionNode&) = default;
ExpressionNode::ExpressionNode(ExpressionNode&&) noexcept = default;
ExpressionNode& ExpressionNode::operator=(const ExpressionNode&) = default;
ExpressionNode& ExpressionNode::operator=(ExpressionNode&&) noexcept = default;
ExpressionNode::~ExpressionNode() = default;

// Child indices compare as plain numbers, so this is no deep comparison: nodes with identical
// operands stored at different indices are unequal.
bool node_payload_equal(const ExpressionNode& a, const ExpressionNode& b) {
  return a.payload == b.payload;
}

void ExpressionNode::wrong_node_kind() {
  internal_error("an expression node of the expected kind");
}

const ExpressionNode& ExpressionTree::node(NodeIndex index) const {
  QUELT_CHECK_LT(index, nodes.size(), "a node index inside the expression arena");
  return nodes[index];
}

std::string_view node_source_text(const ExpressionTree& tree, NodeIndex index) {
  const SourceSpan& span = tree.node(index).span;
  return source_slice(tree, span.start, span.end);
}

std::string_view source_slice(const ExpressionTree& tree, std::uint64_t start, std::uint64_t end) {
  const std::string_view source = tree.source;
  // The order counts: once start <= end and end <= size hold, start is in range too, and the
  // boundary test and the substr below can rely on it.
  QUELT_CHECK_LE(start, end, "a source slice that starts before it ends");
  QUELT_CHECK_LE(end, source.size(), "a source slice inside the expression text");
  QUELT_CHECK(is_character_boundary(source, start) && is_character_boundary(source, end),
              "a source slice on character boundaries");
  return source.substr(start, end - start);
}

NodeIndex unwrap_groups(const ExpressionTree& tree, NodeIndex index) {
  // Ends because a child's index is smaller than its parent's. For `((x))` it passes two groups
  // and returns the index of x.
  while (const auto* group = std::get_if<GroupNode>(&tree.node(index).payload)) {
    index = group->inner;
  }
  return index;
}

std::uint64_t character_offset(std::string_view source, std::uint64_t byte) {
  QUELT_CHECK_LE(byte, source.size(), "a byte offset inside the expression text");
  std::uint64_t count = 0;
  // Scans from the start of the text each time, so the cost grows with the offset. With a two-byte
  // character followed by a space, byte 3 gives 2. An offset inside a character counts that
  // character, as its lead byte has been passed.
  for (std::uint64_t i = 0; i < byte; ++i) {
    if (!is_continuation_byte(source[i])) ++count;
  }
  return count;
}

std::uint64_t character_offset(const ExpressionTree& tree, std::uint64_t byte) {
  return character_offset(tree.source, byte);
}

// Builds a new vector on each call, holding copies of the indices, so the result stays usable
// apart from the node.
std::vector<NodeIndex> node_children(const ExpressionNode& node) {
  return std::visit(Children{}, node.payload);
}

}  // namespace quelt
