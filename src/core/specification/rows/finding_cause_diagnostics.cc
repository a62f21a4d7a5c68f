/*
 * Turns one finding into diagnostics with a visitor that has an overload for each kind. The entry
 * point first strips the Withheld wrappers, then visits the finding inside. An overload answers
 * with a list, or with nullopt when the finding has no diagnostic form, and only nullopt leads to
 * the engine refusal. An empty list is a real answer and stays empty.
 */
#include "core/specification/rows/finding_cause_diagnostics.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/document/path_render.h"
#include "core/internal_error.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/column_dependency_diagnostic.h"
#include "core/specification/diagnostics/window_finding_diagnostic.h"
#include "core/specification/finding_cause.h"
#include "core/specification/function_call_diagnostic.h"

namespace quelt {

namespace {

// A finding that has no diagnostic of its own: an engine refusal at the
// finding's path that names it by its record text.
Diagnostic unrendered_finding_refusal(const FindingCause& finding, std::string_view path) {
  Diagnostic refusal = new_failure_diagnostic(FailureStep::Bind, FailureCode::Internal);
  // An empty path is left out, so the refusal does not list a blank location.
  if (!path.empty()) refusal.spec_paths.emplace_back(path);
  add_context_text(refusal, "finding", record_text(finding));
  return refusal;
}

std::string quoted_literal(std::string_view text) {
  std::string out;
  render_quoted_text(out, text);
  return out;
}

// Gives the reference findings their common start, the path and then "identifier". Callers append
// their own context after it.
Diagnostic identifier_finding_diagnostic(DiagnosticKind kind, std::string_view path,
                                         std::string_view identifier) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  add_context_text(diagnostic, "identifier", identifier);
  return diagnostic;
}

// One diagnostic of a finding that is not Withheld, or none when the
// finding has no diagnostic form.
struct FindingDiagnostics {
  using Answer = std::optional<std::vector<Diagnostic>>;

  // Built with push_back so that the diagnostic is moved. An initializer list would copy it.
  static Answer one(Diagnostic diagnostic) {
    std::vector<Diagnostic> list;
    list.push_back(std::move(diagnostic));
    return list;
  }

  Answer operator()(const finding_cause::Odm& f) const { return one(f.diagnostic); }
  Answer operator()(const finding_cause::AggregateDiagnostic& f) const {
    return one(f.diagnostic);
  }
  Answer operator()(const finding_cause::Scalar& f) const { return one(f.diagnostic); }
  Answer operator()(const finding_cause::Predicate& f) const { return one(f.diagnostic); }
  Answer operator()(const finding_cause::ProjectFunction& f) const {
    return one(build_function_call_diagnostic(f.finding));
  }
  Answer operator()(const finding_cause::Source& f) const { return one(f.finding.diagnostic); }
  Answer operator()(const finding_cause::Window& f) const {
    return one(build_window_finding_diagnostic(f.finding));
  }
  Answer operator()(const finding_cause::Lookup& f) const { return one(f.finding.diagnostic); }

  // The two flags are independent: `qualified` picks the phase where the name is available and
  // `grouped` the phase that needs it. An unqualified name in a grouped filter gives
  // "column_derivation" and "grouped_row_filter".
  Answer operator()(const finding_cause::RowFilterPhase& f) const {
    Diagnostic diagnostic =
        identifier_finding_diagnostic(DiagnosticKind::RowFilterPhaseBoundary, f.path, f.identifier);
    add_context_text(diagnostic, "row", f.row);
    add_context_text(diagnostic, "available_phase",
                     f.qualified ? "row_construction" : "column_derivation");
    add_context_text(diagnostic, "required_phase", f.grouped ? "grouped_row_filter" : "row_filter");
    return one(std::move(diagnostic));
  }

  // Unknown fields and the two group findings have a diagnostic. The remaining reference findings
  // answer nullopt and end as a refusal.
  Answer operator()(const finding_cause::QualifiedReference& f) const {
    if (std::holds_alternative<reference_finding::UnknownField>(f.finding)) {
      return one(
          identifier_finding_diagnostic(DiagnosticKind::SourceUnknownReference, f.path, f.name));
    }
    const bool row_group = std::holds_alternative<reference_finding::RowGroup>(f.finding);
    if (!row_group && !std::holds_alternative<reference_finding::ColumnGroup>(f.finding)) {
      return std::nullopt;
    }
    // A group diagnostic must name a dataset, which is taken from the name itself: "visits.day"
    // gives "visits". A name without a dot cannot supply one and falls back to the refusal.
    std::optional<JsonValue> dataset = name_qualifier(f.name);
    if (!dataset) return std::nullopt;
    Diagnostic diagnostic = identifier_finding_diagnostic(
        row_group ? DiagnosticKind::GroupedRowReference : DiagnosticKind::GroupedColumnReference,
        f.path, f.name);
    // "row" is written for row groups only. It is JSON null when the finding knows no row, so the
    // key is present either way.
    if (row_group) diagnostic.with("row", optional_text_value(f.row, JsonValue::null()));
    diagnostic.with("dataset", std::move(*dataset));
    return one(std::move(diagnostic));
  }

  Answer operator()(const finding_cause::Aggregate& f) const {
    return one(expression_failure_context(f.error, f.path, f.expression, std::nullopt, f.place));
  }

  // The general reason stands unless the finding names the relation that was read. With driver
  // visits and relation labs the reason says that the aggregate reads visits, not labs, both names
  // quoted.
  Answer operator()(const finding_cause::AggregateScope& f) const {
    std::string reason = "a grouped row aggregate reads its row driver";
    if (f.relation) {
      reason = "a grouped row aggregate reads " + quoted_literal(f.driver) + ", not " +
               quoted_literal(*f.relation);
    }
    return one(aggregate_scope_diagnostic(f.path, f.expression, reason));
  }
  Answer operator()(const finding_cause::AggregateGroupScope& f) const {
    return one(aggregate_scope_diagnostic(
        f.path, f.expression,
        "a qualified reduction groups on columns of " + quoted_literal(f.relation)));
  }

  Answer operator()(const finding_cause::QualifiedNumericReference& f) const {
    Diagnostic diagnostic =
        identifier_finding_diagnostic(DiagnosticKind::QualifiedNumericReference, f.path,
                                      f.identifier);
    add_context_text(diagnostic, "expr", f.expression);
    return one(std::move(diagnostic));
  }

  // Only the Invalid alternative carries a failure and a message to render, so other numeric
  // errors become a refusal.
  Answer operator()(const finding_cause::Numeric& f) const {
    const auto* invalid = std::get_if<violation::Invalid>(&f.error);
    if (invalid == nullptr) return std::nullopt;
    return one(
        expression_failure_context(invalid->failure, f.path, f.expression, std::nullopt, f.place,
                                   invalid->message));
  }

  Answer operator()(const finding_cause::UnknownReference& f) const {
    return one(
        identifier_finding_diagnostic(DiagnosticKind::SourceUnknownReference, f.path, f.name));
  }

  Answer operator()(const finding_cause::OutputReference& f) const {
    namespace output = output_reference_finding;
    if (std::holds_alternative<output::UnknownField>(f.finding)) {
      return one(
          identifier_finding_diagnostic(DiagnosticKind::OutputUnknownReference, f.path, f.name));
    }
    // Needs the row's name for its context. A phase boundary without one falls through to nullopt
    // and is reported as a refusal.
    if (std::holds_alternative<output::PhaseBoundary>(f.finding) && f.row) {
      Diagnostic diagnostic = identifier_finding_diagnostic(
          DiagnosticKind::RowDependencyPhaseBoundary, f.path, f.name);
      add_context_text(diagnostic, "row", *f.row);
      add_context_text(diagnostic, "available_phase", "column_derivation");
      add_context_text(diagnostic, "required_phase", "row_construction");
      return one(std::move(diagnostic));
    }
    // An unresolvable name here always names the dataset that holds it, and
    // the type mismatch is the type checker's to report.
    return std::nullopt;
  }

  // The one overload that can give several diagnostics, one per dependency finding and in their
  // order.
  Answer operator()(const finding_cause::Dependencies& f) const {
    std::vector<Diagnostic> diagnostics;
    diagnostics.reserve(f.diagnostics.size());
    for (const ColumnDependencyFinding& dependency : f.diagnostics) {
      diagnostics.push_back(check_column_dependencies(dependency, f.columns, f.paths));
    }
    return diagnostics;
  }

  // std::visit requires an overload for every alternative, so this one must exist although the
  // entry point strips the wrapper before it visits.
  Answer operator()(const finding_cause::Withheld&) const {
    internal_error("a withheld finding is unwrapped before it is rendered");
  }

  static Diagnostic aggregate_scope_diagnostic(std::string_view path, std::string_view expression,
                                               std::string_view reason) {
    Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::AggregateDriverScope, path);
    add_context_text(diagnostic, "expr", expression);
    add_context_text(diagnostic, "reason", reason);
    return diagnostic;
  }
};

// The spec path a finding that carries no diagnostic is reported at.
std::string_view finding_path(const FindingCause& finding) {
  // Chosen at compile time for each kind: one with a `path` member gives a view of it, the others
  // an empty view. The view points into the finding and is valid only as long as that lives.
  return std::visit(
      [](const auto& f) -> std::string_view {
        if constexpr (requires { f.path; }) {
          return f.path;
        } else {
          return {};
        }
      },
      finding);
}

}  // namespace

std::vector<Diagnostic> finding_cause_diagnostics(const FindingCause& finding) {
  const FindingCause* inner = &finding;
  // Loops because a withheld finding may hold another. Only the pointer advances, so nothing is
  // copied and the outermost finding keeps the chain alive. The null check must come before the
  // step to the next one.
  while (const auto* withheld = std::get_if<finding_cause::Withheld>(inner)) {
    QUELT_CHECK(withheld->cause != nullptr, "a withheld finding holds its finding");
    inner = withheld->cause.get();
  }
  std::optional<std::vector<Diagnostic>> diagnostics =
      std::visit(FindingDiagnostics{}, *inner);
  if (diagnostics) return *std::move(diagnostics);
  std::vector<Diagnostic> refusal;
  // Built from the inner finding, so the path and the record text are those of the cause and not
  // of its wrapper.
  refusal.push_back(unrendered_finding_refusal(*inner, finding_path(*inner)));
  return refusal;
}

// Cuts at the first dot, so "a.b.c" gives "a". A name that begins with a dot gives an empty
// string, which is not the same as none.
std::optional<JsonValue> name_qualifier(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return JsonValue::string(std::string(name.substr(0, dot)));
}

// An empty text still counts as present and becomes an empty JSON string.
JsonValue optional_text_value(const std::optional<std::string>& text, JsonValue fallback) {
  return text ? JsonValue::string(*text) : std::move(fallback);
}

}  // namespace quelt
