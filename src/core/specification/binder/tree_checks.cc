/*
 * Walks a node of the specification tree in two passes: a quick one that stops at the first failed
 * call or flag, and a collecting one that appends a finding for each failure it meets. Both choose
 * by node kind and descend only through the values of case entries. The combined entry point runs
 * the second pass only if the first reports a failure, so a failed expression or case condition
 * alone does not trigger it there. Failures in the specification become findings, while a
 * PlanError means the check itself could not be carried out.
 */
#include "core/specification/binder/tree_checks.h"

#include <string>
#include <utility>

#include "core/ast/spec_path.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/binder/flag_binding.h"
#include "core/specification/binder/builtin_call_binding.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/finding_cause.h"

namespace quelt::binder {
namespace {

// The returned std::unexpected converts to an std::expected of any value type with PlanError, so
// functions with different results can share it.
std::unexpected<PlanError> tree_check_internal() {
  return std::unexpected(PlanError(plan_error::Internal{}));
}

// The bounds check must come before the indexing. The reference borrows from the tree and lives no
// longer than its nodes.
const AstNode& checked_tree_node(const AstTree& tree, AstNodeId node) {
  QUELT_CHECK_LT(node, tree.nodes.size(), "a checked node lies in the specification tree");
  return tree.nodes[node];
}

// A flag fails its check when its predicate did not compile, or when it
// declares a false value without a missing value.
bool flag_failed(const CompiledFlag& flag) {
  return flag.predicate_failed() || (flag.false_value && !flag.missing);
}

std::expected<CompiledFlag, PlanError> compiled_flag(const AstTree& tree, AstNodeId node) {
  std::expected<CompiledFlag, SpecError> compiled = compile_flag_node(tree, node);
  // The SpecError's details are dropped here; callers see only an internal error.
  if (!compiled) return tree_check_internal();
  return std::move(*compiled);
}

}  // namespace

std::expected<bool, PlanError> check_node_tree(const AstTree& tree, AstNodeId node) {
  const AstNode& current = checked_tree_node(tree, node);
  switch (current.kind()) {
    case AstFormKind::Call: {
      const std::optional<CheckedCall> call = check_call_node(tree, node);
      // No result at all is an internal error, unlike a checked call whose failure list is filled.
      if (!call) return tree_check_internal();
      return !call->failures.empty();
    }
    case AstFormKind::Flag: {
      QUELT_ASSIGN_OR_RETURN(const CompiledFlag flag, compiled_flag(tree, node));
      return flag_failed(flag);
    }
    case AstFormKind::Case:
      for (const CaseEntry& entry : current.get_if<ast::CaseNode>()->entries) {
        QUELT_ASSIGN_OR_RETURN(const bool failed, check_node_tree(tree, entry.value));
        // Later entries are not visited after a failure, so an internal error they would raise
        // does not surface in this pass. A case without entries counts as not failed.
        if (failed) return true;
      }
      return false;
    default:
      return false;
  }
}

// Findings are appended and never cleared. If an internal error ends the walk, those already added
// stay in the vector.
std::expected<void, PlanError> bind_node_tree(const AstTree& tree, AstNodeId node,
                                              std::vector<FindingCause>& findings) {
  const AstNode& current = checked_tree_node(tree, node);
  switch (current.kind()) {
    case AstFormKind::Expression: {
      const auto& expression = *current.get_if<ast::ExpressionNode>();
      const ExpressionPolicyViolation* failure = expression.violation();
      // An expression that compiled, or one that broke a limit, adds nothing here.
      if (failure == nullptr || expression.limit_violation() != nullptr) return {};
      findings.push_back(finding_cause::Numeric{render_spec_path(tree.paths, expression.path),
                                                expression.text, *failure,
                                                expression.failure_place});
      return {};
    }
    case AstFormKind::Case:
      for (const CaseEntry& entry : current.get_if<ast::CaseNode>()->entries) {
        // The 0 only fills the argument when there is no condition; record_key_failure returns
        // before using it as a node id. A condition's finding comes before those of its entry's
        // value.
        if (std::optional<Diagnostic> failure = record_key_failure(
                tree, entry.condition.has_value(), entry.condition.value_or(0))) {
          findings.push_back(finding_cause::Predicate{std::move(*failure)});
        }
        QUELT_RETURN_IF_ERROR(bind_node_tree(tree, entry.value, findings));
      }
      return {};
    case AstFormKind::Flag: {
      // The flag is compiled afresh, since the first pass hands over only a bool.
      QUELT_ASSIGN_OR_RETURN(const CompiledFlag flag, compiled_flag(tree, node));
      check_flag_values(flag, false, findings);
      return {};
    }
    case AstFormKind::Call: {
      std::optional<CheckedCall> call = check_call_node(tree, node);
      if (!call) return tree_check_internal();
      // The call is a local, non-const copy of the outcome, so its diagnostics can be moved out.
      for (Diagnostic& failure : call->failures) {
        findings.push_back(finding_cause::Scalar{std::move(failure)});
      }
      return {};
    }
    default:
      return {};
  }
}

std::expected<bool, PlanError> check_then_bind_node_tree(const AstTree& tree, AstNodeId node,
                                                         std::vector<FindingCause>& findings) {
  QUELT_ASSIGN_OR_RETURN(const bool failed, check_node_tree(tree, node));
  // An internal error in the second pass replaces the result, so true is returned only after that
  // pass has completed.
  if (failed) QUELT_RETURN_IF_ERROR(bind_node_tree(tree, node, findings));
  return failed;
}

std::optional<Diagnostic> record_key_failure(const AstTree& tree, bool has_key, AstNodeId key) {
  // This test must precede the node lookup, because without a key the id is only a filler.
  if (!has_key) return std::nullopt;
  const auto* expression = checked_tree_node(tree, key).get_if<ast::ExpressionNode>();
  if (expression == nullptr || !expression->failed() || expression->limit_violation() != nullptr) {
    return std::nullopt;
  }
  return failed_expression_diagnostic(*expression, render_spec_path(tree.paths, expression->path));
}

Diagnostic failed_expression_diagnostic(const ast::ExpressionNode& expression,
                                        std::string_view path) {
  // std::get_if answers null both for a null pointer and for another alternative, so the check
  // below covers an expression without a violation as well as one with a different kind. Callers
  // must filter those out first, as record_key_failure does for missing and limit failures.
  const auto* invalid = std::get_if<violation::Invalid>(expression.violation());
  QUELT_CHECK(invalid != nullptr, "a failed expression other than a limit keeps its failure");
  return failed_expression_diagnostic(*invalid, path, expression.text, expression.failure_place);
}

Diagnostic failed_expression_diagnostic(const violation::Invalid& failure, std::string_view path,
                                        std::string_view text,
                                        const std::optional<NodeSourcePosition>& place) {
  // An empty message is allowed: expression_failure_context then uses its own wording where the
  // failure has one.
  return expression_failure_context(failure.failure, path, text, failure.position.character,
                                    place, failure.message);
}

}  // namespace quelt::binder
