#include "core/specification/binder/case_predicate.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/ast/spec_path.h"
#include "core/expression/bound_expression.h"
#include "core/result.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/flag_binding.h"
#include "core/specification/finding_cause.h"

namespace quelt::binder {
namespace {

void rewrite_predicate_finding(FindingCause& finding) {
  if (auto* withheld = std::get_if<finding_cause::Withheld>(&finding)) {
    if (withheld->cause != nullptr) rewrite_predicate_finding(*withheld->cause);
    return;
  }
  if (const auto* unknown = std::get_if<finding_cause::UnknownReference>(&finding)) {
    FindingCause rewritten = unknown_field_diagnostic(unknown->path, unknown->name);
    finding = std::move(rewritten);
  }
}

}  // namespace

void rewrite_predicate_findings(std::vector<FindingCause>& findings, std::size_t start) {
  for (std::size_t i = start; i < findings.size(); ++i) rewrite_predicate_finding(findings[i]);
}

std::expected<std::shared_ptr<const BoundCondition>, PlanError> bind_case_predicate(
    DerivationBindingContext& scope, AstNodeId when, std::size_t case_mark) {
  const AstTree& tree = scope.ast();
  if (when >= tree.nodes.size()) return std::unexpected(PlanError(plan_error::Internal{}));
  const auto* node = tree.nodes[when].get_if<ast::ExpressionNode>();
  if (node == nullptr || node->failed()) return std::unexpected(PlanError(plan_error::Internal{}));
  const auto& expression = std::get<std::shared_ptr<const BoundExpression>>(node->compiled);
  if (expression == nullptr) return std::unexpected(PlanError(plan_error::Internal{}));

  const std::size_t start = scope.findings.size();
  const std::size_t mark = scope.row_scope() ? case_mark : start;
  const std::string path = render_spec_path(tree.paths, node->path);
  std::expected<std::optional<BoundCondition>, PlanError> bound =
      bind_predicate(scope, *expression, path, node->text, mark);
  rewrite_predicate_findings(scope.findings, start);
  if (!bound) return std::unexpected(std::move(bound.error()));
  if (!*bound) return nullptr;
  return std::make_shared<const BoundCondition>(std::move(**bound));
}

}  // namespace quelt::binder
