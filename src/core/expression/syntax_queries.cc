/*
 * Answers questions about a parsed expression from its node kinds and source texts alone. Some
 * queries recurse from a given node and so see only its subtree; the two scans walk the whole
 * arena in storage order, whatever the root. A scan answers one qualifier per call and keeps its
 * place in the SyntaxScan that the caller passes back.
 */
#include "core/expression/syntax_queries.h"

namespace quelt {

namespace {

std::optional<std::string_view> qualifier_of_name(std::string_view name) {
  // The first dot decides, so a.b.c has the qualifier a. A name without a dot has no qualifier,
  // which is not the same as the empty one of a text that starts with a dot.
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(0, dot);
}

// Expects a text that ends in the two star characters: t.* gives t.
std::string_view star_qualifier(std::string_view star_text) {
  return star_text.substr(0, star_text.size() - 2);
}

}  // namespace

bool operand_has_qualifier(const ExpressionTree& tree, std::string_view name, NodeIndex index) {
  const NodeIndex operand = unwrap_groups(tree, index);
  if (tree.node(operand).kind() != ExpressionNodeKind::Identifier) return false;
  const auto qualifier = qualifier_of_name(node_source_text(tree, operand));
  return qualifier.has_value() && *qualifier == name;
}

void collect_reference_texts(const ExpressionTree& tree, NodeIndex index,
                             std::vector<std::string_view>& out) {
  const ExpressionNode& node = tree.node(index);
  switch (node.kind()) {
    case ExpressionNodeKind::Identifier:
    case ExpressionNodeKind::RecordStar:
      out.push_back(node_source_text(tree, index));
      return;
    case ExpressionNodeKind::Group:
    case ExpressionNodeKind::Not:
    case ExpressionNodeKind::Sign:
    case ExpressionNodeKind::And:
    case ExpressionNodeKind::Or:
    case ExpressionNodeKind::Comparison:
    case ExpressionNodeKind::Arithmetic:
    case ExpressionNodeKind::Call:
    case ExpressionNodeKind::Reduction:
      for (const NodeIndex child : node_children(node)) collect_reference_texts(tree, child, out);
      return;
    default:
      return;
  }
}

bool references_only_other_sources(const ExpressionTree& tree, std::string_view name,
                                   NodeIndex index) {
  std::vector<std::string_view> references;
  collect_reference_texts(tree, index, references);
  // Without this test an expression such as 1 = 1, which refers to nothing, would pass the loop
  // and answer true.
  if (references.empty()) return false;
  for (const std::string_view reference : references) {
    const auto qualifier = qualifier_of_name(reference);
    // One unqualified name is enough to answer false, since it does not say which source it
    // belongs to.
    if (!qualifier || *qualifier == name || *qualifier == "SELF") return false;
  }
  return true;
}

void collect_operand_nodes(const ExpressionTree& tree, NodeIndex index,
                           std::vector<NodeIndex>& out) {
  // Groups are removed at each level of the recursion, so (a AND (b AND c)) appends the nodes a, b
  // and c, without their parentheses.
  const NodeIndex operand = unwrap_groups(tree, index);
  if (const auto* conjunction = std::get_if<AndNode>(&tree.node(operand).payload)) {
    collect_operand_nodes(tree, conjunction->left, out);
    collect_operand_nodes(tree, conjunction->right, out);
    return;
  }
  out.push_back(operand);
}

std::optional<std::string_view> next_identifier_qualifier(const ExpressionTree& tree,
                                                          SyntaxScan& scan) {
  while (scan.cursor < tree.nodes.size()) {
    // The cursor moves before the tests, so the next call resumes after the node just answered.
    const NodeIndex index = scan.cursor++;
    if (tree.nodes[index].kind() != ExpressionNodeKind::Identifier) continue;
    const std::string_view text = node_source_text(tree, index);
    // The whole text is the key: t.a and then t.b answer t twice, but a second t.a is skipped.
    if (!scan.seen.insert(text).second) continue;
    if (const auto qualifier = qualifier_of_name(text)) return qualifier;
  }
  return std::nullopt;
}

std::optional<std::string_view> next_new_star_qualifier(const ExpressionTree& tree,
                                                        SyntaxScan& scan) {
  while (scan.cursor < tree.nodes.size()) {
    const NodeIndex index = scan.cursor++;
    if (tree.nodes[index].kind() != ExpressionNodeKind::RecordStar) continue;
    const std::string_view qualifier = star_qualifier(node_source_text(tree, index));
    // Here the qualifier is the key, so a repeated t.* answers once. Give each of the two scans
    // its own SyntaxScan: they would otherwise share a cursor and mix full names with qualifiers
    // in one set.
    if (scan.seen.insert(qualifier).second) return qualifier;
  }
  return std::nullopt;
}

}  // namespace quelt
