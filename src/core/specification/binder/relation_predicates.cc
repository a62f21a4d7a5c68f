/*
 * Binds the names in a predicate to column positions, checks its types and assembles the
 * BoundPredicate. bind_relation_predicate resolves names against the own dataset and the other
 * datasets of a kind table, bind_pair_predicate against a pair scope. Both append findings for
 * names they cannot resolve and then return no predicate, while a PlanError is kept for a binding
 * that does not hold together. On success both go through finish_predicate, which completes the
 * expression and has check_other_column_reads compare its reads with the collected columns.
 */
#include "core/specification/binder/relation_predicates.h"

#include <algorithm>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/bound_expression.h"
#include "core/expression/numeric_kinds.h"
#include "core/expression/relation_scope.h"
#include "core/expression/typing_scopes.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/binder/expression_completion.h"
#include "core/specification/finding_cause.h"
#include "core/value/owned_cell.h"

namespace quelt::binder {
namespace {

std::optional<ColumnType> relation_column_type(KindIndex kind) {
  // Below kUnknownKind the kind index is used directly as the ColumnType value, so the two
  // numberings must stay aligned. Anything from kUnknownKind up has no column type.
  if (kind >= kUnknownKind) return std::nullopt;
  return static_cast<ColumnType>(kind);
}

// The own column of that name the filter admits; the first of the name
// decides.
std::optional<std::size_t> admitted_own_column(const RelationContext& context,
                                               std::string_view column) {
  const auto found = std::find(context.own_columns.begin(), context.own_columns.end(), column);
  if (found == context.own_columns.end()) return std::nullopt;
  const auto position = static_cast<std::size_t>(found - context.own_columns.begin());
  // Without a filter every column is admitted. With one, a hidden first match ends the search: if
  // AGE stands at positions 1 and 4 and only 4 is admitted, the result is none, whereas
  // has_admitted_own_column finds the one at 4.
  if (context.column_filter && !context.column_filter(position)) return std::nullopt;
  return position;
}

// The first own column of that name the filter admits, hidden ones skipped.
bool has_admitted_own_column(const RelationContext& context, std::string_view column) {
  for (std::size_t position = 0; position < context.own_columns.size(); ++position) {
    if (context.own_columns[position] != column) continue;
    if (!context.column_filter || context.column_filter(position)) return true;
  }
  return false;
}

// Renumbers table positions so that the base dataset is 0 and the others follow in table order
// without gaps. With base 2, positions 0, 1, 2, 3 become 1, 2, 0, 3.
std::uint64_t dataset_number(std::size_t position, std::size_t base) {
  if (position == base) return 0;
  return position < base ? position + 1 : position;
}

// Whether the table lets an unresolved column of the own dataset be
// reported; a suggested column the entry does not list always is.
bool table_reports(const ColumnKindTable& table, std::string_view own_dataset,
                   std::string_view column, bool suggested) {
  const auto entry = std::find(table.names.begin(), table.names.end(), own_dataset);
  // A dataset the table does not know cannot restrict anything, so the finding is reported.
  if (entry == table.names.end()) return true;
  const auto position = static_cast<std::size_t>(entry - table.names.begin());
  QUELT_CHECK_LT(position, table.records.size(), "a column kind table entry has its details");
  const DatasetColumnKinds& record = table.records[position];
  const auto listed = std::find(record.columns.begin(), record.columns.end(), column);
  if (listed == record.columns.end()) return suggested || record.default_readable;
  const auto index = static_cast<std::size_t>(listed - record.columns.begin());
  // The readable flags may be shorter than the column list; a column beyond their end takes the
  // entry's default.
  return index < record.readable.size() ? record.readable[index] : record.default_readable;
}

Diagnostic selection_reference_diagnostic(std::string_view path, std::string_view name,
                                          std::string_view intermediate,
                                          const std::optional<std::string>& suggestion) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupSelectionReference, path);
  diagnostic.with("identifier", json_string_value(name));
  diagnostic.with("intermediate", json_string_value(intermediate));
  if (suggestion) diagnostic.with("suggestion", json_string_value(*suggestion));
  return diagnostic;
}

std::vector<BoundRead> reads_of_references(const std::vector<PredicateReference>& references) {
  std::vector<BoundRead> reads;
  reads.reserve(references.size());
  for (const PredicateReference& reference : references) {
    // The cast needs PredicateReferenceKind and ReadKind to share their values.
    // check_other_column_reads makes the same cast to recognise the reads of other datasets'
    // columns.
    reads.push_back(BoundRead{static_cast<ReadKind>(reference.kind), reference.position, 0,
                              reference.name});
  }
  return reads;
}

std::expected<BoundPredicate, PlanError> finish_predicate(BoundExpression copy,
                                                          const std::vector<PredicateReference>& references,
                                                          std::vector<OtherColumn> others) {
  // The expression is completed first because that step yields the operands, and these become the
  // reads that the check of the other columns goes through. A failure of either step is reported
  // as InvalidPredicateBinding.
  auto completed = finish_bound_expression(std::move(copy), reads_of_references(references));
  if (!completed) return std::unexpected(PlanError(plan_error::InvalidPredicateBinding{completed.error()}));
  BoundPredicate predicate;
  predicate.expression = std::shared_ptr<const BoundExpression>(std::move(completed->expression));
  predicate.reads = std::move(completed->operands);
  auto checked = check_other_column_reads(std::move(predicate), std::move(others));
  if (!checked) return std::unexpected(PlanError(plan_error::InvalidPredicateBinding{checked.error()}));
  return std::move(*checked);
}

// Records the name on first sight, so a name used several times gets one reference and at most one
// name finding. The stored views point into the expression's identifiers, which must stay in place
// while the loop runs.
bool seen_before(std::vector<std::string_view>& seen, std::string_view name) {
  if (std::find(seen.begin(), seen.end(), name) != seen.end()) return true;
  seen.push_back(name);
  return false;
}

}  // namespace

// Works in three stages: resolve each distinct name, project the type findings over the names that
// resolved, then finish the predicate. The second stage runs even after a name has failed, so that
// name and type problems can be reported together.
std::expected<PredicateOutcome, PlanError> bind_relation_predicate(
    const BoundExpression& expression, const RelationContext& context, bool bare_names_are_own,
    const ColumnKindTable& table, bool report_type_findings, std::vector<FindingCause>& findings) {
  // The list may already hold findings of earlier checks, so failure is judged by growth from this
  // size and not by whether the list is empty.
  const std::size_t names_start = findings.size();
  std::vector<PredicateReference> references;
  std::vector<OtherColumn> others;
  std::vector<std::string_view> seen;
  const std::string own_prefix = context.own_dataset + ".";
  for (const std::string& name : expression.identifiers) {
    if (seen_before(seen, name)) continue;
    const std::size_t dot = name.find('.');
    std::optional<std::string_view> own_candidate;
    // With own dataset DM, the name DM.AGE has the candidate AGE. A bare AGE has one only when
    // bare names are taken as own.
    if (name.starts_with(own_prefix)) {
      own_candidate = std::string_view(name).substr(own_prefix.size());
    } else if (bare_names_are_own && dot == std::string::npos) {
      own_candidate = name;
    }
    if (own_candidate) {
      // A candidate that is missing or hidden falls through. The own dataset is excluded from the
      // table lookup that follows, so a hidden own column cannot come back in that way and ends as
      // a finding.
      if (const std::optional<std::size_t> own = admitted_own_column(context, *own_candidate)) {
        references.push_back(PredicateReference{PredicateReferenceKind::OwnColumn, *own, name});
        continue;
      }
    }
    if (dot != std::string::npos && std::string_view(name).substr(0, dot) != context.own_dataset) {
      const std::string_view qualifier = std::string_view(name).substr(0, dot);
      const std::string_view column = std::string_view(name).substr(dot + 1);
      const auto entry = std::find(table.names.begin(), table.names.end(), qualifier);
      if (entry != table.names.end()) {
        const auto position = static_cast<std::size_t>(entry - table.names.begin());
        QUELT_CHECK_LT(position, table.records.size(), "a column kind table entry has its details");
        const std::vector<std::string>& columns = table.records[position].columns;
        const auto found = std::find(columns.begin(), columns.end(), column);
        if (found != columns.end()) {
          // The reference holds the position the column is about to take in others, so it must be
          // pushed before others grows. Swapping the two pushes would make each such reference
          // point one past its column.
          references.push_back(
              PredicateReference{PredicateReferenceKind::OtherColumn, others.size(), name});
          others.push_back(OtherColumn{dataset_number(position, table.base),
                                       static_cast<std::uint64_t>(found - columns.begin()), name});
          continue;
        }
      }
    }
    // The part after the first dot, or the whole bare name, is tried as an own column. With own
    // dataset DM, an unresolved AE.AGE suggests DM.AGE if AGE is admitted there.
    const std::string_view rest =
        dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1);
    std::optional<std::string> suggestion;
    if (has_admitted_own_column(context, rest)) suggestion = own_prefix + std::string(rest);
    FindingCause finding = finding_cause::Lookup{{selection_reference_diagnostic(
        expression.spec_path, name, context.intermediate, suggestion)}};
    if (table_reports(table, context.own_dataset, rest, suggestion.has_value())) {
      findings.push_back(std::move(finding));
    } else {
      // A withheld finding is still appended, so the name counts as failed and no predicate is
      // returned.
      findings.push_back(withheld_finding(std::move(finding)));
    }
  }
  // Must be taken before the type findings are appended below; otherwise a type finding alone
  // would suppress the predicate.
  const bool names_failed = findings.size() != names_start;

  RelationScope typing;
  for (const PredicateReference& reference : references) {
    if (reference.kind == PredicateReferenceKind::OwnColumn) {
      typing.names.push_back(RelationName{reference.name, relation_name::DrivingColumn{reference.position}});
    } else {
      typing.names.push_back(RelationName{reference.name, relation_name::RelatedColumn{reference.position}});
    }
  }
  // Captures the context by reference, so the scope must not outlive this call. A position beyond
  // the known kinds gives no type.
  typing.driving_column_type = [&context](std::uint64_t position) -> std::optional<ColumnType> {
    if (position >= context.own_column_kinds.size()) return std::nullopt;
    return relation_column_type(context.own_column_kinds[position]);
  };
  // Filled in the order of others, because a RelatedColumn name carries a position in that list.
  for (const OtherColumn& other : others) {
    typing.relations.push_back(RelationEntry{true, other.dataset, other.column});
  }
  // Sources keep the table's own order, with the base marked by its position. A kind without a
  // column type is kept as an empty entry, since dropping it would shift the columns after it.
  typing.current_source = table.base;
  for (const DatasetColumnKinds& record : table.records) {
    std::vector<std::optional<ColumnType>> kinds;
    kinds.reserve(record.kinds.size());
    for (const KindIndex kind : record.kinds) kinds.push_back(relation_column_type(kind));
    typing.sources.push_back(std::move(kinds));
  }
  auto diagnostics = project_relation_findings(expression, typing, /*qualified_names=*/false,
                                               expression.spec_path, expression.tree.source);
  if (!diagnostics) internal_error("predicate findings project");
  // When type findings are not to be reported, they travel on the predicate instead, and are
  // dropped if a name has failed.
  if (report_type_findings) append_predicate_findings(findings, std::move(*diagnostics));
  if (names_failed) return std::nullopt;

  // The typing scope has its own copies of the other columns' fields, so others can be moved away
  // here while the scope is still in use.
  QUELT_ASSIGN_OR_RETURN(BoundPredicate predicate,
                         finish_predicate(copy_for_scope(expression, RelationTypeScope(typing)),
                                          references, std::move(others)));
  if (report_type_findings) return predicate;
  // Attaching has to come last: check_other_column_reads, run inside finish_predicate, clears the
  // predicate's diagnostics.
  return attach_type_diagnostics(std::move(predicate), std::move(*diagnostics));
}

// Every name that resolves becomes an own column at its position in the pair scope, so there are
// no other columns to track. Unlike the relation case, type findings are always appended here, and
// one of them is enough to withhold the predicate.
std::expected<PredicateOutcome, PlanError> bind_pair_predicate(const BoundExpression& expression,
                                                               std::string_view intermediate,
                                                               const PairScope& scope,
                                                               std::vector<FindingCause>& findings) {
  const std::size_t start = findings.size();
  std::vector<PredicateReference> references;
  std::vector<std::string_view> seen;
  for (const std::string& name : expression.identifiers) {
    if (seen_before(seen, name)) continue;
    if (const std::optional<PairReference> found = lookup_pair_reference(scope, name)) {
      references.push_back(PredicateReference{PredicateReferenceKind::OwnColumn, found->position, name});
      continue;
    }
    Diagnostic diagnostic =
        new_diagnostic_at_path(DiagnosticKind::LookupPairReference, expression.spec_path);
    diagnostic.with("identifier", json_string_value(name));
    diagnostic.with("intermediate", json_string_value(intermediate));
    findings.push_back(finding_cause::Lookup{{std::move(diagnostic)}});
  }
  auto diagnostics = project_pair_findings(expression, scope, /*qualified_names=*/false,
                                           expression.spec_path, expression.tree.source);
  if (!diagnostics) internal_error("predicate findings project");
  append_predicate_findings(findings, std::move(*diagnostics));
  if (findings.size() != start) return std::nullopt;
  QUELT_ASSIGN_OR_RETURN(BoundPredicate predicate,
                         finish_predicate(copy_for_scope(expression, PairTypeScope(scope)),
                                          references, {}));
  return predicate;
}

// Checks the match in both directions. Each read of another dataset's column must point at an
// entry with the same name, and each entry must have a name and be read at least once. With two
// entries and reads of the first alone, the result is UnusedName.
std::expected<BoundPredicate, SourceNameFailure> check_other_column_reads(
    BoundPredicate predicate, std::vector<OtherColumn> others) {
  std::vector<bool> read(others.size(), false);
  for (const BoundRead& bound : predicate.reads) {
    if (bound.kind != static_cast<ReadKind>(PredicateReferenceKind::OtherColumn)) continue;
    if (bound.target >= others.size() || others[bound.target].name != bound.name) {
      return std::unexpected(SourceNameFailure::UnavailableColumn);
    }
    read[bound.target] = true;
  }
  for (std::size_t other_idx = 0; other_idx < others.size(); ++other_idx) {
    if (others[other_idx].name.empty() || !read[other_idx]) {
      return std::unexpected(SourceNameFailure::UnusedName);
    }
  }
  predicate.other_columns = std::move(others);
  // Diagnostics the predicate came with are discarded, so a caller that wants some must attach
  // them afterwards.
  predicate.diagnostics.clear();
  return predicate;
}

BoundPredicate attach_type_diagnostics(BoundPredicate predicate,
                                       std::vector<Diagnostic> diagnostics) {
  predicate.diagnostics = std::move(diagnostics);
  return predicate;
}

}  // namespace quelt::binder
