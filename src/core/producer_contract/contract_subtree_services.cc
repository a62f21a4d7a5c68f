/*
 * Answers the checks a subtree walk asks for about single nodes of one specification. Some answers
 * come from the tree alone, and others are handed to free functions that do the work. An empty
 * optional means the node passes, and a value is the error to report. The specification is held by
 * reference next to the intermediate tests built from it, which the aggregate check passes on.
 */
#include "core/producer_contract/contract_subtree_services.h"

#include "core/ast/ast_access.h"
#include "core/ast/specification.h"
#include "core/calls/builtin_call_check.h"
#include "core/calls/site_checks.h"
#include "core/internal_error.h"

namespace quelt {

ContractSubtreeServices::ContractSubtreeServices(const Specification& specification)
    : specification_(specification), intermediates_(specification) {}

std::optional<SpecError> ContractSubtreeServices::bind_reference_node(const AstTree&, AstNodeId) {
  return std::nullopt;
}

std::optional<SpecError> ContractSubtreeServices::compile_predicate_node(const AstTree& tree,
                                                                         AstNodeId id) {
  // Takes two steps, from the flag to the condition it holds. A node of another kind at either
  // step ends in the refusal, so neither pointer is read while null.
  const auto* flag = ast_node(tree, id).get_if<ast::FlagNode>();
  if (flag == nullptr) return spec_refusal();
  const auto* condition = ast_node(tree, flag->condition).get_if<ast::ExpressionNode>();
  if (condition == nullptr) return spec_refusal();
  // The error carries the condition's own path, so the report points at the expression and not at
  // the flag around it.
  if (const ExpressionPolicyViolation* failure = condition->violation()) {
    return expression_limit_error(*failure, render_spec_path(tree.paths, condition->path));
  }
  return std::nullopt;
}

std::optional<CallCheckFailure> ContractSubtreeServices::check_builtin_call(const AstTree& tree,
                                                                            AstNodeId id) {
  return builtin_call_failure(tree, id);
}

std::optional<SpecError> ContractSubtreeServices::check_aggregate_node(
    const AstTree& tree, AstNodeId id, const SubtreeCheckContext& context) {
  // The quelt:: qualifier is needed: inside the class the bare name finds this member and hides
  // the free function.
  return quelt::check_aggregate_node(tree, id, context, intermediates_);
}

std::optional<SpecError> ContractSubtreeServices::check_window_limits(const AstTree& tree,
                                                                      AstNodeId id) {
  return quelt::check_window_limits(tree, id);
}

std::optional<SpecError> ContractSubtreeServices::resolve_odm_reference(const AstTree& tree,
                                                                        AstNodeId id) {
  // The call below takes the specification and not the tree, so an id from another tree would
  // select an unrelated node. The test compares addresses, so an equal copy of the tree fails it
  // too.
  QUELT_CHECK(&tree == &specification_.tree, "the odm node is the specification's");
  auto resolved = quelt::resolve_odm_reference(specification_, id);
  // Only the error is passed on; what the reference resolved to is dropped, because this check
  // reports problems and nothing else.
  if (!resolved) return std::move(resolved).error();
  return std::nullopt;
}

}  // namespace quelt
