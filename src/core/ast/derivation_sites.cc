/*
 * Checks a driver expression on first request and shares the immutable result with later requests
 * for the same node.
 */
#include "core/ast/derivation_sites.h"

#include "core/ast/ast_access.h"
#include "core/ast/subtree_check.h"
#include "core/ast/specification.h"
#include "core/result.h"

namespace quelt {

std::expected<std::shared_ptr<const DriverExpression>, SpecError> cached_driver_expression(
    DriverExpressionCache& cache, const SubtreeCheckContext& context,
    const Specification& specification, AstNodeId node) {
  // The key is the node id alone, so one cache must serve a single specification and context.
  if (auto found = cache.find(node); found != cache.end()) return found->second;
  const AstTree& tree = specification.tree;
  const AstNode& found_node = ast_node(tree, node);
  DriverExpression driver{node, std::nullopt};
  if (const auto* literal = found_node.get_if<ast::LiteralNode>()) {
    // Decoding comes before the subtree check, so a literal that does not decode is reported by
    // its own error.
    QUELT_ASSIGN_OR_RETURN(driver.literal, optional_node_literal(tree, literal->literal));
  }
  if (found_node.kind() == AstFormKind::Function) {
    if (!context.admitted_functions || !context.admitted_functions->contains(node)) {
      return std::unexpected(SpecError{spec_error::Unsupported{
          {UnsupportedConstruct{"function", render_node_spec_path(tree, node)}}}});
    }
  } else if (found_node.kind() != AstFormKind::Name) {
    QUELT_RETURN_IF_ERROR(check_expression_subtree(context, tree, node, 0));
  }
  // Only a node that passed gets here; a failed one is not cached and is checked again when next
  // asked for.
  auto shared = std::make_shared<const DriverExpression>(std::move(driver));
  cache[node] = shared;
  return shared;
}

}  // namespace quelt
