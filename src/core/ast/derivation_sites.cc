#include "core/ast/derivation_sites.h"

#include "core/ast/ast_access.h"
#include "core/ast/subtree_check.h"
#include "core/ast/specification.h"
#include "core/result.h"

namespace quelt {

std::expected<DerivationSites, SpecError> column_derivation_sites(
    const SubtreeCheckContext& context, const Specification& specification,
    const std::optional<std::set<std::size_t>>& selected,
    std::vector<UnsupportedConstruct>& unsupported) {
  const AstTree& tree = specification.tree;
  DerivationSites result;
  for (std::size_t index = 0; index < specification.columns.size(); ++index) {
    const ColumnDeclaration& column = specification.columns[index];
    if (!column.derivation) return std::unexpected(spec_refusal());
    const AstNodeId derivation = column.derivation->node;
    QUELT_RETURN_IF_ERROR(optional_node_literal(tree, column.literal));
    if (auto checked = check_expression_subtree(context, tree, derivation, 0); !checked) {
      auto* constructs = std::get_if<spec_error::Unsupported>(&checked.error());
      if (constructs == nullptr) return std::unexpected(std::move(checked).error());
      for (UnsupportedConstruct& construct : constructs->constructs) {
        unsupported.push_back(std::move(construct));
      }
    }
    result.sites.push_back(DerivationSite{
        render_spec_path(tree.paths, column.derivation->location.path), index, derivation});
    if (selected && selected->contains(index) &&
        ast_node(tree, derivation).kind() == AstFormKind::RowFunction) {
      result.selected_row_function = true;
    }
  }
  return result;
}

std::expected<std::shared_ptr<const DriverExpression>, SpecError> cached_driver_expression(
    DriverExpressionCache& cache, const SubtreeCheckContext& context,
    const Specification& specification, AstNodeId node) {
  if (auto found = cache.find(node); found != cache.end()) return found->second;
  const AstTree& tree = specification.tree;
  const AstNode& found_node = ast_node(tree, node);
  DriverExpression driver{node, std::nullopt};
  if (const auto* literal = found_node.get_if<ast::LiteralNode>()) {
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
  auto shared = std::make_shared<const DriverExpression>(std::move(driver));
  cache[node] = shared;
  return shared;
}

}  // namespace quelt
