/*
 * Binds one joined read and sorts the outcome three ways: an id with its dependencies, a finding,
 * or a plan error. check_row_dependency_phase drives it: joined_read_result folds the binder's
 * outcome into a JoinedReadResult, joined_reference_diagnostic turns some causes into lookup
 * diagnostics, and a switch reports the rest. A JoinedReadCause is the link between these steps,
 * and the meaning of its text, detail bytes and position depends on its kind. So a new kind must
 * be filled in one function and reported in another. Dependencies and findings go to vectors the
 * caller owns, which are appended to and never cleared.
 */
#include "core/specification/case_predicates/joined_reads.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/typing_scope.h"
#include "core/json/json_value.h"
#include "core/specification/aggregates/aggregate_diagnostic.h"
#include "core/specification/lookup_reference_diagnostic.h"
#include "core/value/owned_cell.h"
#include "core/value/value_kinds.h"

namespace quelt {

namespace {

// A column type code as a one-kind set; any other code is the empty set.
ValueKinds joined_kind_set(std::uint8_t code) {
  // The range test has to come before the cast. A code past DateTime yields the empty set, so a
  // key type diagnostic can still be built from it.
  if (code > static_cast<std::uint8_t>(ColumnType::DateTime)) return ValueKinds();
  return value_kinds_of(static_cast<ColumnType>(code));
}

// Joined reads add no context of their own to the lookup builders, so three of the calls below
// share this default value.
constexpr ContextReference kJoinedReadOwner{};

// Both phase names are constants because the caller refuses a boundary that has no row name before
// it gets here.
Diagnostic phase_boundary_diagnostic(std::string_view path, std::string_view identifier,
                                     std::string_view row) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::RowDependencyPhaseBoundary, path);
  diagnostic.with("identifier", json_string_value(identifier))
      .with("row", json_string_value(row))
      .with("available_phase", json_string_value("column_derivation"))
      .with("required_phase", json_string_value("row_construction"));
  return diagnostic;
}

PlanError joined_read_internal() { return PlanError(plan_error::Internal{}); }

}  // namespace

// An empty answer also steers check_row_dependency_phase: it means the cause must have a case in
// that function's own switch, otherwise the read ends as an internal error.
std::optional<Diagnostic> joined_reference_diagnostic(const JoinedReadCause& cause,
                                                      std::string_view path) {
  switch (cause.kind) {
    case JoinedReadCauseKind::NoApplicableKeys:
      // Here first_detail is a yes/no flag, while KeyType below reads the same byte as a column
      // type code.
      return lookup_no_applicable_keys_diagnostic(path, cause.text, false,
                                                  cause.first_detail != 0);
    case JoinedReadCauseKind::DonorKeyReference:
      return lookup_donor_key_reference_diagnostic(path, kJoinedReadOwner, cause.text);
    case JoinedReadCauseKind::MatchValueReference:
      return lookup_match_value_reference_diagnostic(path, kJoinedReadOwner, cause.text);
    case JoinedReadCauseKind::KeyType:
      // The expected kind goes before the actual one: details 0 and 4 report str expected and
      // datetime found.
      return new_type_mismatch_diagnostic(path, kJoinedReadOwner, cause.text,
                                          joined_kind_set(cause.first_detail),
                                          joined_kind_set(cause.second_detail));
    default:
      return std::nullopt;
  }
}

// The result holds views, not copies, so it must not outlive the names the catalog refers to.
// Indexing by position relies on positions that run from 0 without gaps or repeats: with 0, 1 and
// 3, the name at position 3 would land at index 2.
std::vector<std::string_view> scope_names_by_position(const TypingScope& catalog) {
  std::vector<std::pair<std::uint64_t, std::string_view>> entries;
  entries.reserve(catalog.bare_names.size());
  for (const auto& [name, column] : catalog.bare_names) entries.emplace_back(column.position, name);
  std::ranges::stable_sort(entries, {}, &std::pair<std::uint64_t, std::string_view>::first);
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const auto& entry : entries) names.push_back(entry.second);
  return names;
}

JoinedReadResult joined_read_result(reference_binding::JoinedReferenceOutcome outcome) {
  namespace joined_outcome = reference_binding::joined_outcome;
  namespace joined_refusal = reference_binding::joined_refusal;
  if (auto* joined = std::get_if<joined_outcome::Joined>(&outcome)) {
    // The outcome is taken by value so that its bindings can be moved out here. A Joined outcome
    // must carry a reference, which is read without a test.
    return joined_read::Bound{joined->reference->column, std::move(joined->bindings)};
  }
  if (const auto* unmatched = std::get_if<joined_outcome::Unmatched>(&outcome)) {
    // The reason bytes are the name catalog's failure codes.
    if (unmatched->reason > static_cast<std::uint8_t>(CatalogErrorKind::BareQualifiedQuery)) {
      return joined_read::InternalFailure{};
    }
    return joined_read::CatalogFailure{static_cast<CatalogErrorKind>(unmatched->reason)};
  }
  const auto* refused = std::get_if<joined_outcome::Refused>(&outcome);
  if (refused == nullptr) return JoinedReadCause{};  // not joined: an unknown reference
  return std::visit(
      [](const auto& reason) -> JoinedReadResult {
        using R = std::decay_t<decltype(reason)>;
        // The cause starts as UnknownReference with zero details, and a branch sets just the
        // fields its kind uses. A refusal type without a branch compiles and is reported as an
        // unknown reference.
        JoinedReadCause cause;
        if constexpr (std::is_same_v<R, joined_refusal::KeyBound>) {
          cause.kind = JoinedReadCauseKind::QualifiedReference;
          cause.text = reason.text;
          cause.problem = reference_finding::RowPhase{};
        } else if constexpr (std::is_same_v<R, joined_refusal::NoApplicableKeys>) {
          cause.kind = JoinedReadCauseKind::NoApplicableKeys;
          cause.text = reason.qualifier;
          cause.first_detail = reason.hint;
        } else if constexpr (std::is_same_v<R, joined_refusal::DonorKeyReference>) {
          cause.kind = JoinedReadCauseKind::DonorKeyReference;
          cause.text = reason.identifier;
        } else if constexpr (std::is_same_v<R, joined_refusal::MatchValueReference>) {
          cause.kind = JoinedReadCauseKind::MatchValueReference;
          cause.text = reason.key;
        } else if constexpr (std::is_same_v<R, joined_refusal::KeyKindMismatch>) {
          cause.kind = JoinedReadCauseKind::KeyType;
          cause.text = reason.key;
          cause.first_detail = reason.declared;
          cause.second_detail = reason.found;
        } else if constexpr (std::is_same_v<R, joined_refusal::NotVisible>) {
          cause.kind = JoinedReadCauseKind::PhaseBoundary;
          // The binding the reader may not see is kept as a column position; the caller later uses
          // it to index the names sorted by position.
          cause.position = reason.binding;
        }
        // An unknown donor column stays an unknown reference.
        return cause;
      },
      refused->reason);
}

// An id means the read is bound, and an empty value means exactly one finding was appended. On an
// error neither vector has been changed.
std::expected<std::optional<std::uint64_t>, PlanError> check_row_dependency_phase(
    const reference_binding::JoinedBindingScope& scope, std::string_view name,
    std::string_view path, std::optional<std::string_view> row,
    std::optional<std::span<const std::uint64_t>> visible,
    std::vector<std::uint64_t>& dependencies, std::vector<FindingCause>& findings) {
  if (scope.typing == nullptr || scope.lookups == nullptr) {
    return std::unexpected(joined_read_internal());
  }
  const TypingScope& catalog = *scope.typing;
  JoinedReadResult result =
      joined_read_result(reference_binding::bind_joined_reference(scope, name, visible));
  if (const auto* failure = std::get_if<joined_read::CatalogFailure>(&result)) {
    return std::unexpected(PlanError(plan_error::Catalog{failure->kind}));
  }
  if (auto* bound = std::get_if<joined_read::Bound>(&result)) {
    // Dependencies are appended without removing repeats: a list holding 3 that gains 3 and 5
    // becomes 3, 3, 5.
    dependencies.insert(dependencies.end(), bound->dependencies.begin(),
                        bound->dependencies.end());
    return bound->id;
  }
  auto* cause = std::get_if<JoinedReadCause>(&result);
  // What is left at this point is InternalFailure, which stands for a reason byte out of range.
  if (cause == nullptr) return std::unexpected(joined_read_internal());
  // Causes with a lookup diagnostic end here, so the switch below deals with the other three
  // kinds.
  if (std::optional<Diagnostic> diagnostic = joined_reference_diagnostic(*cause, path)) {
    findings.push_back(finding_cause::Source{SourceFinding{*std::move(diagnostic)}});
    return std::nullopt;
  }
  switch (cause->kind) {
    case JoinedReadCauseKind::UnknownReference:
      findings.push_back(finding_cause::UnknownReference{std::string(path), std::string(name)});
      return std::nullopt;
    case JoinedReadCauseKind::QualifiedReference: {
      std::optional<std::string> row_name;
      if (row) row_name.emplace(*row);
      findings.push_back(finding_cause::QualifiedReference{
          std::string(path), std::move(cause->text), std::move(row_name),
          std::move(cause->problem)});
      return std::nullopt;
    }
    case JoinedReadCauseKind::PhaseBoundary: {
      // A column derivation reads every column after its phase; only a row
      // template can read one too early.
      if (!row) return std::unexpected(joined_read_internal());
      const std::vector<std::string_view> names = scope_names_by_position(catalog);
      // The position comes from the binder, so it is checked before indexing: position 3 among
      // three names is an internal error, not a finding.
      if (cause->position >= names.size()) return std::unexpected(joined_read_internal());
      findings.push_back(finding_cause::Source{
          SourceFinding{phase_boundary_diagnostic(path, names[cause->position], *row)}});
      return std::nullopt;
    }
    default:
      return std::unexpected(joined_read_internal());
  }
}

}  // namespace quelt
