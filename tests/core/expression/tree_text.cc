/*
 * Turns expression trees into compact prefix text that tests can compare, and checks the layout of
 * the node arena. parse_ok ties the parser to that check: every tree it parses goes through
 * arena_fault before the test gets it. A broken layout therefore shows up in whichever test parsed
 * the text, not only in tests about layout.
 */
#include "tree_text.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/expression/parser.h"

namespace quelt::testing {

namespace {

// There is no default case, so a compiler with switch warnings on can point out an enumerator left
// out here. The final return covers values outside the enum.
std::string_view comparison_symbol(ComparisonOperator op) {
  switch (op) {
    case ComparisonOperator::Equal:
      return "=";
    case ComparisonOperator::NotEqual:
      return "<>";
    case ComparisonOperator::Less:
      return "<";
    case ComparisonOperator::LessOrEqual:
      return "<=";
    case ComparisonOperator::Greater:
      return ">";
    case ComparisonOperator::GreaterOrEqual:
      return ">=";
  }
  return "?";
}

std::string_view arithmetic_symbol(ExpressionArithmeticOperator op) {
  switch (op) {
    case ExpressionArithmeticOperator::Add:
      return "+";
    case ExpressionArithmeticOperator::Subtract:
      return "-";
    case ExpressionArithmeticOperator::Multiply:
      return "*";
    case ExpressionArithmeticOperator::Divide:
      return "/";
  }
  return "?";
}

}  // namespace

// Recurses from the node at index and writes the operator before its operands: a comparison of x
// with the sum of 1 and 2 gives "(= x (+ num:1 num:2))". Group nodes are printed too, so a test
// can tell a grouped operand from a bare one.
std::string tree_text(const ExpressionTree& tree, NodeIndex index) {
  const ExpressionNode& node = tree.node(index);
  const auto sub = [&](NodeIndex child) { return tree_text(tree, child); };
  const auto list = [&](const std::vector<NodeIndex>& items) {
    std::string out;
    // Each item brings its own leading space, so an empty list adds nothing and a call without
    // arguments prints as "(call:f)".
    for (const NodeIndex item : items) out += " " + sub(item);
    return out;
  };
  // A local struct cannot capture, so it carries the tree, the index and references to the two
  // lambdas, which outlive the visit. A new payload type needs its own overload here for
  // std::visit to compile.
  struct Visitor {
    const ExpressionTree& tree;
    NodeIndex index;
    decltype(sub)& s;
    decltype(list)& l;
    std::string operator()(const NumberNode& n) const {
      // The prefix keeps integer and float literals apart, and the number is the text held in the
      // node, not a reformatted value.
      return (n.is_float ? "float:" : "num:") + n.text;
    }
    std::string operator()(const StringNode& n) const { return "str:" + n.value; }
    std::string operator()(const TemporalNode& n) const {
      return (n.is_datetime ? "datetime:" : "date:") + n.text;
    }
    std::string operator()(const TruthNode& n) const { return n.value ? "true" : "false"; }
    std::string operator()(const NullNode&) const { return "null"; }
    std::string operator()(const IdentifierNode&) const {
      // Taken from the source by node index, so the spelling in the expression is kept.
      return std::string(node_source_text(tree, index));
    }
    std::string operator()(const RecordStarNode&) const {
      return std::string(node_source_text(tree, index));
    }
    std::string operator()(const GroupNode& n) const { return "(group " + s(n.inner) + ")"; }
    std::string operator()(const NotNode& n) const { return "(not " + s(n.operand) + ")"; }
    std::string operator()(const AndNode& n) const {
      return "(and " + s(n.left) + " " + s(n.right) + ")";
    }
    std::string operator()(const OrNode& n) const {
      return "(or " + s(n.left) + " " + s(n.right) + ")";
    }
    std::string operator()(const ComparisonNode& n) const {
      return "(" + std::string(comparison_symbol(n.op)) + " " + s(n.left) + " " + s(n.right) + ")";
    }
    std::string operator()(const NullTestNode& n) const {
      return std::string(n.negated ? "(is-not-null " : "(is-null ") + s(n.operand) + ")";
    }
    std::string operator()(const InListNode& n) const {
      return std::string(n.negated ? "(not-in " : "(in ") + s(n.subject) + l(n.items) + ")";
    }
    std::string operator()(const BetweenNode& n) const {
      return std::string(n.negated ? "(not-between " : "(between ") + s(n.subject) + " " +
             s(n.low) + " " + s(n.high) + ")";
    }
    std::string operator()(const LikeNode& n) const {
      std::string out =
          std::string(n.negated ? "(not-like " : "(like ") + s(n.subject) + " " + s(n.pattern);
      if (n.escape) out += " escape=U+" + std::to_string(static_cast<unsigned>(*n.escape));
      return out + ")";
    }
    std::string operator()(const SignNode& n) const {
      return std::string(n.negative ? "(neg " : "(pos ") + s(n.operand) + ")";
    }
    std::string operator()(const ArithmeticNode& n) const {
      return "(" + std::string(arithmetic_symbol(n.op)) + " " + s(n.left) + " " + s(n.right) + ")";
    }
    std::string operator()(const CallNode& n) const {
      // The function name is cut from the source too, so its letter case shows as written.
      return "(call:" + std::string(source_slice(tree, n.name.start, n.name.end)) + l(n.args) + ")";
    }
    std::string operator()(const ReductionNode& n) const {
      return "(" + std::string(reducer_variant_name(n.reducer)) + " " + s(n.argument) + ")";
    }
  };
  return std::visit(Visitor{tree, index, sub, list}, node.payload);
}

// Returns a description of the first broken rule, or an empty string when all hold. The rules make
// a plain pass over the vector visit children before their parents.
std::string arena_fault(const ExpressionTree& tree) {
  // Must come first: on an empty vector, size() - 1 below would wrap around.
  if (tree.nodes.empty()) return "empty arena";
  if (tree.root != tree.nodes.size() - 1) return "root is not the last node";
  for (NodeIndex i = 0; i < tree.nodes.size(); ++i) {
    const ExpressionNode& node = tree.nodes[i];
    std::uint64_t deepest = 0;
    for (const NodeIndex child : node_children(node)) {
      // A child before its parent rules out cycles and keeps the reads of tree.nodes[child] below
      // in range.
      if (child >= i) return "child " + std::to_string(child) + " not before " + std::to_string(i);
      deepest = std::max(deepest, tree.nodes[child].depth);
      const SourceSpan& inner = tree.nodes[child].span;
      if (inner.start < node.span.start || inner.end > node.span.end) {
        return "child span outside parent at node " + std::to_string(i);
      }
    }
    // A leaf has depth 1, and a node over children of depth 1 and 3 has depth 4.
    if (node.depth != deepest + 1) return "depth of node " + std::to_string(i);
    if (node.depth > 128) return "depth above 128";
    if (node.span.start > node.span.end || node.span.end > tree.source.size()) {
      return "span of node " + std::to_string(i);
    }
    // The span is half-open, so an anchor equal to its end is outside, and an empty span fails
    // here for any anchor.
    if (node.anchor < node.span.start || node.anchor >= node.span.end) {
      return "anchor outside span at node " + std::to_string(i);
    }
    if (node.next_token < node.span.end) return "next token before span end";
  }
  return "";
}

// Parses text that is expected to be valid. A parse error or a layout fault is recorded without
// stopping the test, so the caller still gets a tree.
ExpressionTree parse_ok(std::string_view text) {
  auto parsed = parse_expression(text);
  if (!parsed) {
    ADD_FAILURE() << "'" << text << "' failed: " << describe_policy_violation(parsed.error());
    // One default node with root 0 keeps the root index valid for the caller's next steps.
    return ExpressionTree{std::string(text), {ExpressionNode{}}, 0};
  }
  const std::string fault = arena_fault(*parsed);
  EXPECT_EQ(fault, "") << text;
  return std::move(*parsed);
}

}  // namespace quelt::testing
