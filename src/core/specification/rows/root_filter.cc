/*
 * Turns the root filter's expression into an evaluable copy over the base input's columns, or into
 * findings that say why it cannot be one. bind_root_filter resolves each distinct name to a column
 * position, records that column's type in a scope, checks the expression against the scope, and
 * only then completes a copy with the collected reads. Problems in the filter's text are appended
 * to the caller's findings and give an empty optional; a limit overrun, an unexpected node state
 * or a failed completion comes back as a PlanError. Each stage relies on the one before it having
 * added no finding.
 */
#include "core/specification/rows/root_filter.h"

#include <set>
#include <string>
#include <utility>

#include "core/ast/ast_access.h"
#include "core/ast/spec_path.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/bound_expression.h"
#include "core/expression/numeric_kinds.h"
#include "core/expression/typing_scopes.h"
#include "core/specification/binder/expression_completion.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/binder/tree_checks.h"
#include "core/specification/finding_cause.h"
#include "core/specification/rows/row_section.h"

namespace quelt::rows {
namespace {

std::optional<std::size_t> base_column_position(std::span<const binder::ColumnEntry> columns,
                                                std::string_view name) {
  for (std::size_t column_idx = 0; column_idx < columns.size(); ++column_idx) {
    if (columns[column_idx].name == name) return column_idx;
  }
  return std::nullopt;
}

FindingCause root_filter_phase_finding(std::string_view path, std::string_view name) {
  return finding_cause::Predicate{binder::path_diagnostic(
      DiagnosticKind::RootFilterPhaseBoundary, path,
      {{"identifier", name},
       {"available_phase", phase_word_text(PhaseWord::ColumnDerivation)},
       {"required_phase", phase_word_text(PhaseWord::RowFilter)}})};
}

}  // namespace

std::expected<std::optional<BoundRootFilter>, PlanError> bind_root_filter(
    const AstTree& tree, AstNodeId filter, std::string_view base_name,
    std::span<const binder::ColumnEntry> base_columns, std::vector<FindingCause>& findings) {
  const auto* expression = ast_node(tree, filter).get_if<ast::ExpressionNode>();
  if (expression == nullptr) return std::unexpected(PlanError(plan_error::Internal{}));
  const std::string path = render_spec_path(tree.paths, expression->path);

  if (const ExpressionPolicyViolation* failure = expression->violation()) {
    if (expression->limit_violation() != nullptr) {
      return std::unexpected(PlanError(plan_error::ExpressionPolicy{*failure}));
    }
    findings.push_back(
        finding_cause::Lookup{LookupFinding{binder::failed_expression_diagnostic(*expression, path)}});
    return std::nullopt;
  }
  const auto* compiled = std::get_if<std::shared_ptr<const BoundExpression>>(&expression->compiled);
  if (compiled == nullptr || *compiled == nullptr) {
    return std::unexpected(PlanError(plan_error::Internal{}));
  }

  // The caller's list may already hold findings, so success is judged by growth and not by
  // emptiness: with 3 entries here, binding goes on only if there are still 3 after the loop.
  const std::size_t findings_before = findings.size();
  std::vector<binder::BoundRead> reads;
  BaseRowScope typing;
  std::set<std::string_view> seen;
  for (const std::string& name : expression->names) {
    if (!seen.insert(name).second) continue;
    // Split at the first dot: with base "dm", "dm.age" gives "dm" and "age", while "dm.a.b" looks
    // for a column named "a.b".
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) {
      findings.push_back(root_filter_phase_finding(path, name));
      continue;
    }
    const std::optional<std::size_t> position =
        std::string_view(name).substr(0, dot) == base_name
            ? base_column_position(base_columns, std::string_view(name).substr(dot + 1))
            : std::nullopt;
    if (!position) {
      findings.push_back(finding_cause::UnknownReference{path, name});
      continue;
    }
    reads.push_back(binder::BoundRead{binder::ReadKind::DeclaredColumn, *position, 0, name});
    typing.insert_or_assign(name, binder::value_type_of_kind(base_columns[*position].kind));
  }
  // Tested after the loop so that one pass reports every bad name; past this point each distinct
  // name has an entry in both reads and typing.
  if (findings.size() != findings_before) return std::nullopt;
  // The filter is typed over the base record's declared kinds, as every
  // other predicate is before any data is read: the evaluation over the
  // records would refuse the same operands.
  auto typed = binder::project_base_row_findings(**compiled, typing, path, expression->text);
  if (!typed) return std::unexpected(std::move(typed.error()));
  if (!typed->empty()) {
    binder::append_predicate_findings(findings, std::move(*typed));
    return std::nullopt;
  }

  // The copy's float NULLIF calls are those of the base record's types.
  BoundExpression copy = copy_for_scope(**compiled, BaseRowTypeScope(typing));
  // The compiled expression is shared and const, so the completed one is built from a copy and the
  // tree's stays as it was.
  auto completed = binder::finish_bound_expression(std::move(copy), reads);
  if (!completed) {
    return std::unexpected(PlanError(plan_error::InvalidPredicateBinding{completed.error()}));
  }
  return BoundRootFilter{std::shared_ptr<const BoundExpression>(std::move(completed->expression)),
                         std::move(completed->operands)};
}

}  // namespace quelt::rows
