/*
 * Lists the names a bound expression reads together with the scope of each read. Row reads and
 * whole datasets come from sets the bound expression already carries, while reduction reads are
 * worked out by comparing the source spans of identifiers and reductions.
 */
#include "core/front_end/expressions/expression_references.h"

#include <algorithm>
#include <array>

#include "core/expression/bound_expression.h"
#include "core/expression/expression_tree.h"

namespace quelt {

std::vector<ExpressionReference> list_expression_references(const BoundExpression& bound) {
  const ExpressionTree& tree = bound.tree;
  // The spans are gathered in a pass of their own, so the result does not depend on whether a
  // reduction is stored before or after its operands.
  std::vector<SourceSpan> reductions;
  for (const ExpressionNode& node : tree.nodes) {
    if (node.kind() == ExpressionNodeKind::Reduction) reductions.push_back(node.span);
  }
  std::vector<std::string_view> reduced;
  for (std::size_t index = 0; index < tree.nodes.size(); ++index) {
    const ExpressionNode& node = tree.nodes[index];
    if (node.kind() != ExpressionNodeKind::Identifier) continue;
    // Both ends may touch: in a reduction spanning 4 to 10, an identifier at 8 to 10 is inside,
    // one at 0 to 1 is not.
    const bool inside = std::ranges::any_of(reductions, [&](const SourceSpan& span) {
      return span.start <= node.span.start && node.span.end <= span.end;
    });
    if (inside) reduced.push_back(node_source_text(tree, static_cast<NodeIndex>(index)));
  }

  std::vector<std::string_view> referenced(bound.identifiers.begin(), bound.identifiers.end());
  std::ranges::sort(referenced);
  std::vector<ExpressionReference> references;
  for (const std::string_view name : referenced) {
    if (std::ranges::find(bound.row_identifiers, name) != bound.row_identifiers.end()) {
      references.push_back(ExpressionReference{ReferenceScope::Row, std::string(name)});
    }
    // Not an else: a name read both ways gets two entries.
    if (std::ranges::find(reduced, name) != reduced.end()) {
      references.push_back(ExpressionReference{ReferenceScope::Reduction, std::string(name)});
    }
  }
  for (const std::string& dataset : bound.qualifiers) {
    references.push_back(ExpressionReference{ReferenceScope::Reduction, dataset + ".*"});
  }
  return references;
}

}  // namespace quelt
