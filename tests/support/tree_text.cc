/*
 * Renders a parsed expression tree as prefix text and checks the node array that holds it, so a
 * test can compare shapes as plain strings. tree_text recurses from a node index into its
 * children, while arena_fault goes through the array from front to back and relies on children
 * standing before their parents. parse_ok joins parser and check: it records a test failure for a
 * text that does not parse or an arena that breaks a rule, and returns a tree in either case.
 */
#include "support/tree_text.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "core/expression/parser.h"

namespace quelt::testing {

namespace {

// Without a default case, a compiler that checks enum switches can point out an operator that has
// no symbol yet; the "?" after the switch covers a value outside the listed ones.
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

std::string tree_text(const ExpressionTree& tree, NodeIndex index) {
  const ExpressionNode& node = tree.node(index);
  const auto s = [&](NodeIndex child) { return tree_text(tree, child); };
  // Puts a space before each item, so the format strings that use it leave none before the list:
  // items 1 and 2 give " num:1 num:2", and an empty list adds nothing.
  const auto list = [&](const std::vector<NodeIndex>& items) {
    std::string out;
    for (const NodeIndex item : items) fmt::format_to(std::back_inserter(out), " {}", s(item));
    return out;
  };
  const auto text = [&]() { return std::string(node_source_text(tree, index)); };
  switch (node.kind()) {
    case ExpressionNodeKind::Number: {
      // The prefix keeps literals of different kinds apart even when their text is equal, as in
      // "num:1" and "str:1".
      const auto& n = node.as<NumberNode>();
      return fmt::format("{}:{}", n.is_float ? "float" : "num", n.text);
    }
    case ExpressionNodeKind::String:
      return fmt::format("str:{}", node.as<StringNode>().value);
    case ExpressionNodeKind::Temporal: {
      const auto& n = node.as<TemporalNode>();
      return fmt::format("{}:{}", n.is_datetime ? "datetime" : "date", n.text);
    }
    case ExpressionNodeKind::Truth:
      return node.as<TruthNode>().value ? "true" : "false";
    case ExpressionNodeKind::Null:
      return "null";
    case ExpressionNodeKind::Identifier:
    case ExpressionNodeKind::RecordStar:
      return text();
    case ExpressionNodeKind::Group:
      // Parentheses stay visible as a node of their own, so a grouped expression and the same one
      // without the group give different texts.
      return fmt::format("(group {})", s(node.as<GroupNode>().inner));
    case ExpressionNodeKind::Not:
      return fmt::format("(not {})", s(node.as<NotNode>().operand));
    case ExpressionNodeKind::And: {
      const auto& n = node.as<AndNode>();
      return fmt::format("(and {} {})", s(n.left), s(n.right));
    }
    case ExpressionNodeKind::Or: {
      const auto& n = node.as<OrNode>();
      return fmt::format("(or {} {})", s(n.left), s(n.right));
    }
    case ExpressionNodeKind::Comparison: {
      const auto& n = node.as<ComparisonNode>();
      return fmt::format("({} {} {})", comparison_symbol(n.op), s(n.left), s(n.right));
    }
    case ExpressionNodeKind::NullTest: {
      const auto& n = node.as<NullTestNode>();
      return fmt::format("({} {})", n.negated ? "is-not-null" : "is-null", s(n.operand));
    }
    case ExpressionNodeKind::InList: {
      const auto& n = node.as<InListNode>();
      return fmt::format("({} {}{})", n.negated ? "not-in" : "in", s(n.subject), list(n.items));
    }
    case ExpressionNodeKind::Between: {
      const auto& n = node.as<BetweenNode>();
      return fmt::format("({} {} {} {})", n.negated ? "not-between" : "between", s(n.subject),
                         s(n.low), s(n.high));
    }
    case ExpressionNodeKind::Like: {
      const auto& n = node.as<LikeNode>();
      // The cast prints the escape character as a number instead of the character itself; without
      // an escape, not even a space is added after the pattern.
      const std::string escape =
          n.escape ? fmt::format(" escape=U+{}", static_cast<unsigned>(*n.escape)) : "";
      return fmt::format("({} {} {}{})", n.negated ? "not-like" : "like", s(n.subject),
                         s(n.pattern), escape);
    }
    case ExpressionNodeKind::Sign: {
      const auto& n = node.as<SignNode>();
      return fmt::format("({} {})", n.negative ? "neg" : "pos", s(n.operand));
    }
    case ExpressionNodeKind::Arithmetic: {
      const auto& n = node.as<ArithmeticNode>();
      return fmt::format("({} {} {})", arithmetic_symbol(n.op), s(n.left), s(n.right));
    }
    case ExpressionNodeKind::Call: {
      const auto& n = node.as<CallNode>();
      // The name is cut from the source by its recorded positions; a call of f without arguments
      // reads "(call:f)".
      return fmt::format("(call:{}{})", source_slice(tree, n.name.start, n.name.end), list(n.args));
    }
    case ExpressionNodeKind::Reduction: {
      const auto& n = node.as<ReductionNode>();
      return fmt::format("({} {})", reducer_variant_name(n.reducer), s(n.argument));
    }
  }
  return "?";
}

std::string arena_fault(const ExpressionTree& tree) {
  // Has to come first: on an empty array, size() - 1 below would wrap around to a huge value.
  if (tree.nodes.empty()) return "empty arena";
  if (tree.root != tree.nodes.size() - 1) return "root is not the last node";
  for (NodeIndex i = 0; i < tree.nodes.size(); ++i) {
    const ExpressionNode& node = tree.nodes[i];
    // Stays 0 for a leaf, which must therefore have depth 1; a node whose children have depths 1
    // and 3 must have depth 4.
    std::uint64_t deepest = 0;
    for (const NodeIndex child : node_children(node)) {
      // Also catches a node that names itself and an index past the end, and must stay ahead of
      // the reads of nodes[child] below.
      if (child >= i) return "child " + std::to_string(child) + " not before " + std::to_string(i);
      deepest = std::max(deepest, tree.nodes[child].depth);
      const SourceSpan& inner = tree.nodes[child].span;
      if (inner.start < node.span.start || inner.end > node.span.end) {
        return "child span outside parent at node " + std::to_string(i);
      }
    }
    if (node.depth != deepest + 1) return "depth of node " + std::to_string(i);
    // A depth of exactly 128 passes. Since depth grows by one per level, this also bounds how deep
    // tree_text recurses on a tree that passes.
    if (node.depth > 128) return "depth above 128";
    if (node.span.start > node.span.end || node.span.end > tree.source.size()) {
      return "span of node " + std::to_string(i);
    }
    // The end is exclusive, so an empty span fails here too: with start and end both 4, no anchor
    // is allowed.
    if (node.anchor < node.span.start || node.anchor >= node.span.end) {
      return "anchor outside span at node " + std::to_string(i);
    }
    if (node.next_token < node.span.end) return "next token before span end";
  }
  return "";
}

ExpressionTree parse_ok(std::string_view text) {
  auto parsed = parse_expression(text);
  if (!parsed) {
    ADD_FAILURE() << "'" << text << "' failed: " << describe_policy_violation(parsed.error());
    // One default node with root 0 keeps the root index valid, so a caller that goes on after the
    // failure does not index an empty array.
    return ExpressionTree{std::string(text), {ExpressionNode{}}, 0};
  }
  const std::string fault = arena_fault(*parsed);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not compile
  // in a function that returns one.
  EXPECT_EQ(fault, "") << text;
  return std::move(*parsed);
}

}  // namespace quelt::testing
