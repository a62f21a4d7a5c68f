/*
 * Turns the filter and the order terms of a source expression into positions among one target
 * dataset's columns, and refuses a filter on a read that yields a single value. Mistakes in the
 * specification are appended to the caller's findings, while resource limits and broken
 * preconditions come back as a PlanError. A filter is resolved name by name, then a copy of its
 * expression is typed from the target's column kinds and completed with the collected reads. The
 * single-value check needs no target: it works from the lowered binding and the caller's lists of
 * names.
 */
#include "core/specification/binder/source_filters.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/bound_expression.h"
#include "core/expression/numeric_kinds.h"
#include "core/expression/typing_scopes.h"
#include "core/specification/binder/binder_services.h"
#include "core/specification/binder/expression_completion.h"
#include "core/specification/binder/source_visibility.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/finding_cause.h"

namespace quelt::binder {
namespace {

// Without a dot, `find` gives npos and the whole name comes back, so callers here test for the dot
// first. The view points into `name`, which must outlive it.
std::string_view qualifier_of(std::string_view name) { return name.substr(0, name.find('.')); }

std::optional<std::size_t> target_column_position(const FilterTarget& target,
                                                  std::string_view column) {
  for (std::size_t column_idx = 0; column_idx < target.columns.size(); ++column_idx) {
    if (target.columns[column_idx].name == column) return column_idx;
  }
  return std::nullopt;
}

void append_source_finding(std::vector<FindingCause>& findings, Diagnostic diagnostic) {
  findings.push_back(finding_cause::Source{SourceFinding{std::move(diagnostic)}});
}

Diagnostic prohibited_filter_diagnostic(std::string_view path, std::string_view variable) {
  return path_diagnostic(DiagnosticKind::SourceFilterSingleValue, std::string(path) + ".filter",
                         {{"identifier", variable}, {"construct", "filter"}});
}

}  // namespace

std::expected<std::optional<BoundFilter>, PlanError> bind_source_filter(
    const SourceBinding& binding, std::string_view path, const FilterTarget& target,
    std::span<const DeclaredSource> sources, std::vector<FindingCause>& findings,
    FilteredRead read) {
  if (std::holds_alternative<source_filter::None>(binding.filter)) return std::nullopt;
  // The caller's vector may already hold findings, so failure is judged by growth: with 2 on
  // entry, one bad name makes 3 and the filter is dropped.
  const std::size_t findings_at_start = findings.size();
  const std::string filter_path = std::string(path) + ".filter";
  const bool unqualified = binding.variable.find('.') == std::string::npos;
  // An unqualified variable is refused in both modes. A qualified one is refused for RowRecord
  // when its prefix resolves among `sources`; ImplicitJoin skips that lookup. Coming before the
  // Failed case, this reports a prohibited filter once, even if its text failed too.
  if (unqualified ||
      (read == FilteredRead::RowRecord && resolve_source_prefix(sources, binding.variable))) {
    append_source_finding(findings, prohibited_filter_diagnostic(path, binding.variable));
    return std::nullopt;
  }
  if (const auto* failed = std::get_if<source_filter::Failed>(&binding.filter)) {
    if (const violation::Limit* limit = failed->node.limit_violation()) {
      return std::unexpected(PlanError(plan_error::ExpressionPolicy{*limit}));
    }
    // With limits handled above, the violation must be Invalid here; `std::get` throws on another
    // alternative.
    const auto& invalid = std::get<violation::Invalid>(*failed->node.violation());
    append_source_finding(findings,
                          expression_failure_context(invalid.failure, filter_path, failed->node.text,
                                                     invalid.position.character,
                                                     failed->node.failure_place, invalid.message));
    return std::nullopt;
  }
  const auto& bound = std::get<source_filter::Bound>(binding.filter);
  if (bound.expression == nullptr) {
    return std::unexpected(PlanError(plan_error::Internal{}));
  }
  const std::string_view variable_qualifier = qualifier_of(binding.variable);
  std::vector<BoundRead> reads;
  BaseRowScope typing;
  // Keeps one read per distinct name, and one finding for a bad name however often it is listed.
  std::vector<std::string_view> seen;
  for (const std::string& name : bound.expression->identifiers) {
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    const std::size_t dot = name.find('.');
    // For a variable `d.x`, the name `d.a` passes, while `e.a` and a bare `a` become findings. The
    // loop goes on so that one pass reports all the bad names.
    if (dot == std::string::npos || name.substr(0, dot) != variable_qualifier) {
      append_source_finding(findings,
                            path_diagnostic(DiagnosticKind::SourceFilterReference, filter_path,
                                            {{"identifier", name}, {"dataset", variable_qualifier}}));
      continue;
    }
    // The name agrees with the variable but not with the target, so the caller paired the binding
    // with another dataset. That is a planning error, not a finding for the specification's
    // author.
    if (variable_qualifier != target.dataset) {
      return std::unexpected(PlanError(plan_error::Internal{}));
    }
    const std::optional<std::size_t> position =
        target_column_position(target, std::string_view(name).substr(dot + 1));
    if (!position) {
      findings.push_back(finding_cause::UnknownReference{filter_path, name});
      continue;
    }
    reads.push_back(BoundRead{ReadKind::DeclaredColumn, *position, 0, name});
    typing.insert_or_assign(name, value_type_of_kind(target.columns[*position].kind));
  }
  // A refused name has no entry in `reads` or `typing`, so a partly resolved filter is dropped
  // whole.
  if (findings.size() != findings_at_start) return std::nullopt;

  // The bound expression is shared and const, so the types of this target go into a copy.
  BoundExpression copy = copy_for_scope(*bound.expression, BaseRowTypeScope(typing));
  auto completed = finish_bound_expression(std::move(copy), reads);
  if (!completed) {
    return std::unexpected(PlanError(plan_error::InvalidPredicateBinding{completed.error()}));
  }
  BoundFilter filter;
  filter.expression = std::shared_ptr<const BoundExpression>(std::move(completed->expression));
  // Positions keep first-seen order: the names `d.b`, `d.a`, `d.b` give two reads, `d.b` then
  // `d.a`.
  for (const BoundRead& read : reads) {
    filter.reads.push_back(FilterColumnRead{static_cast<std::size_t>(read.target), read.name});
  }
  return filter;
}

std::optional<Selection> bind_source_selection(const SourceBinding& binding, std::string_view path,
                                               const FilterTarget& target,
                                               std::vector<FindingCause>& findings) {
  // Order terms without `keep` are ignored here; the lowering has already attached a diagnostic
  // for the unpaired field.
  if (binding.keep == KeepPolicy::None) return std::nullopt;
  Selection selection;
  selection.keep = binding.keep;
  // The dot belongs to the prefix, so dataset `d` does not claim `dx.a`.
  const std::string prefix = std::string(target.dataset) + ".";
  for (std::size_t term_idx = 0; term_idx < binding.order_by.size(); ++term_idx) {
    const SourceOrderTerm& term = binding.order_by[term_idx];
    std::optional<std::size_t> position;
    if (term.variable.starts_with(prefix)) {
      position = target_column_position(target, std::string_view(term.variable).substr(prefix.size()));
    }
    // Covers a foreign prefix and an unknown column alike. The term is skipped but the selection
    // is still returned, so `terms` can be shorter than `order_by`, and its indexes need not match
    // the declared ones used in the path.
    if (!position) {
      findings.push_back(finding_cause::UnknownReference{
          std::string(path) + ".order_by[" + std::to_string(term_idx) + "]", term.variable});
      continue;
    }
    selection.terms.push_back(SelectionTerm{*position, term.descending, term.nulls});
  }
  return selection;
}

bool reads_single_value(const SourceBinding& binding, std::string_view driver,
                        const SingleValueNames& names) {
  const std::string& variable = binding.variable;
  if (variable.find('.') == std::string::npos) return false;
  const std::string_view qualifier = qualifier_of(variable);
  const auto lists = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), variable) != list.end();
  };
  // The plain list speaks for the driver alone, and its names are compared with the whole
  // qualified variable.
  if (const auto* plain = std::get_if<single_value::Plain>(&names)) {
    return qualifier == driver && lists(plain->names);
  }
  bool found = false;
  for (const SingleValueEntry& entry : std::get<single_value::PerSource>(names).entries) {
    if (entry.source != qualifier) continue;
    // Each entry for the qualifier must list the variable: if one lists `d.x` and another for `d`
    // does not, the answer is false. With no entry for the qualifier it is false as well.
    if (!lists(entry.names)) return false;
    found = true;
  }
  return found;
}

bool check_filter_single_value(const SourceBinding& binding, std::string_view path,
                               std::string_view driver, const SingleValueNames& names,
                               std::vector<FindingCause>& findings) {
  if (std::holds_alternative<source_filter::None>(binding.filter)) return false;
  // A binding the lowering already complained about gets no further finding from this check.
  if (!binding.lowering_diagnostics.empty()) return false;
  if (!reads_single_value(binding, driver, names)) return false;
  append_source_finding(findings, prohibited_filter_diagnostic(path, binding.variable));
  return true;
}

}  // namespace quelt::binder
