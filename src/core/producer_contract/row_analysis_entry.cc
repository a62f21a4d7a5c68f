/*
 * Turns a specification's declared rows into an analysis that can be queried, and its failures
 * into specification errors or diagnostics. check_intermediate_driver_reads lists the declared
 * sources first, builds the rows section against that list and keeps both in one shared, immutable
 * RowAnalysis, which call_references and row_sources then read. Failures take two routes: a failed
 * build goes through rows_section_spec_error, while problems held as FindingCause go through
 * row_problem_diagnostics, which drops repeats by a text key. No state is kept between calls.
 */
#include "core/producer_contract/row_analysis_entry.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/ast/ast_walk.h"
#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/producer_contract/contract_queries.h"
#include "core/producer_contract/declaration_lookup_internal.h"
#include "core/producer_contract/row_driver.h"
#include "core/specification/binder/project_call_checks.h"
#include "core/specification/finding_cause.h"
#include "core/specification/function_call_diagnostic.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/rows/finding_cause_diagnostics.h"
#include "core/specification/rows/rows_section.h"

namespace quelt {
namespace {

// Describes one planned intermediate as a source for the binder. The plan supplies the id, the
// path, the kind of read and the `between` value; the lookup options come from the declaration,
// found by the plan's id. When no declaration has that id, the options stay empty.
binder::DeclaredSource intermediate_declared_source(const Specification& specification,
                                                    const IntermediatePlan& plan) {
  binder::DeclaredSource source;
  source.name = plan.id;
  source.path = plan.spec_path;
  // An intermediate over the specification's own rows has them only once
  // prior row templates completed them; any other is read as a lookup.
  if (std::holds_alternative<PlannedSelfRows>(plan.source)) {
    source.reads = binder::DeclaredSource::Reads::CompletedRows;
  }
  // Tested after the self-rows case so that a pair wins: should both hold, PairRecords replaces
  // CompletedRows.
  if (plan.is_pair()) source.reads = binder::DeclaredSource::Reads::PairRecords;
  if (plan.between) source.between_value = plan.between->value;
  // A pair's key pairs its two sides: it is no lookup option.
  const IntermediateDeclaration* declaration =
      contract_internal::find_intermediate(specification, plan.id);
  if (declaration != nullptr && !plan.is_pair()) {
    source.driver_fields = declared_lookup_options(*declaration);
  }
  return source;
}

// A template's bare-name read of a column it does not produce: the column
// is available only once the column derivations run, after the row is
// constructed.
Diagnostic template_column_read_diagnostic(const rows::TemplateColumnRead& read) {
  Diagnostic diagnostic =
      new_diagnostic_at_path(DiagnosticKind::RowDependencyPhaseBoundary, read.path);
  diagnostic.with("identifier", JsonValue::string(read.identifier))
      .with("row", JsonValue::string(read.row))
      .with("available_phase", JsonValue::string("column_derivation"))
      .with("required_phase", JsonValue::string("row_construction"));
  return diagnostic;
}

// Takes the issue by value because the last step moves a finished diagnostic out of it. An issue
// that matches neither branch must hold a Diagnostic, since std::get throws
// std::bad_variant_access otherwise; another alternative in RowIssue needs its own branch before
// that line.
Diagnostic row_issue_diagnostic(rows::RowIssue issue) {
  if (auto* finding = std::get_if<FunctionFinding>(&issue)) {
    return build_function_call_diagnostic(*finding);
  }
  if (auto* read = std::get_if<rows::TemplateColumnRead>(&issue)) {
    return template_column_read_diagnostic(*read);
  }
  return std::get<Diagnostic>(std::move(issue));
}

}  // namespace

std::vector<binder::DeclaredSource> specification_declared_sources(
    const Specification& specification, const IntermediatePlans& plans) {
  std::vector<binder::DeclaredSource> sources;
  sources.reserve(specification.inputs.size() + plans.plans.size());
  for (std::size_t position = 0; position < specification.inputs.size(); ++position) {
    const InputDeclaration& input = specification.inputs[position];
    binder::DeclaredSource source;
    source.name = input.name.text;
    source.reads = binder::DeclaredSource::Reads::Input;
    // The index into `specification.inputs`, which here equals the index in the result.
    // Intermediates follow the inputs, so with two inputs the first plan lands at index 2, and no
    // input position is set for it.
    source.input_position = position;
    source.path = render_location(specification, input.location);
    sources.push_back(std::move(source));
  }
  for (const IntermediatePlan& plan : plans.plans) {
    sources.push_back(intermediate_declared_source(specification, plan));
  }
  return sources;
}

// Consumes the failure and moves its texts into the result, keeping issues and details in their
// order. An alternative that matches none of the tests ends in the bare refusal, so one added
// later would lose its details without a compile error.
SpecError rows_section_spec_error(rows::RowsSectionError error) {
  if (auto* own = std::get_if<SpecError>(&error)) return std::move(*own);
  if (auto* issues = std::get_if<rows::rows_error::Issues>(&error)) {
    spec_error::Diagnostics diagnostics;
    for (rows::RowIssue& issue : issues->issues) {
      diagnostics.diagnostics.push_back(row_issue_diagnostic(std::move(issue)));
    }
    return diagnostics;
  }
  if (auto* details = std::get_if<rows::rows_error::Details>(&error)) {
    spec_error::Unsupported unsupported;
    for (rows::RowDetail& detail : details->details) {
      unsupported.constructs.push_back(
          UnsupportedConstruct{std::move(detail.reason), std::move(detail.path)});
    }
    return unsupported;
  }
  return spec_refusal();
}

std::expected<std::shared_ptr<const RowAnalysis>, SpecError> check_intermediate_driver_reads(
    const Specification& specification, std::span<const std::string> columns,
    std::string_view driver, const IntermediatePlans& order,
    const binder::CheckedProjectCalls* calls) {
  // A null pointer is a successful result, not an error: a caller tests the expected first, then
  // the pointer, before it reads the analysis.
  if (specification.rows.empty()) return nullptr;
  // The rows section reads the catalogued names from the specification
  // itself; the contract's column list is made from them.
  QUELT_CHECK(std::ranges::equal(columns, specification.columns,
                                 [](const std::string& name, const ColumnDeclaration& column) {
                                   // Names are compared position by position and a difference in
                                   // length fails too, so "a", "b" does not match "b", "a".
                                   return name == column.name.text;
                                 }),
              "the contract's column list is the specification's");
  RowAnalysis analysis;
  // Must be filled before the section is built, because the builder receives this very list.
  // Keeping it beside the section lets later readers see the sources the section was bound to.
  analysis.declared_sources = specification_declared_sources(specification, order);
  std::expected<rows::RowsSection, rows::RowsSectionError> section =
      rows::build_row_templates(specification, driver, analysis.declared_sources, calls);
  if (!section) return std::unexpected(rows_section_spec_error(std::move(section.error())));
  analysis.section = std::move(*section);
  return std::make_shared<const RowAnalysis>(std::move(analysis));
}

// The withheld case is decided here, so row_problem_diagnostics, which calls this for each
// problem, neither lists anything for it nor records a key.
std::vector<Diagnostic> check_grouped_row_aggregates(const FindingCause& problem) {
  if (std::holds_alternative<finding_cause::Withheld>(problem)) return {};
  return finding_cause_diagnostics(problem);
}

// Walks the templates first, each with its derivations and then its filter, and the column
// derivations last, collecting into one list of sites. Repeats are kept: sites bound to calls 2, 0
// and 2 give 2, 0, 2.
std::vector<std::uint64_t> call_references(const Specification& specification,
                                           const RowAnalysis& analysis,
                                           const binder::CheckedProjectCalls& calls) {
  FunctionCallCollection collected;
  const auto collect = [&](AstNodeId root) {
    collect_function_calls(specification.tree, root, ScopeResolution{}, "", 0, collected);
  };
  for (const rows::RowTemplate& row : analysis.declared_rows().templates) {
    for (const rows::TemplateDerivation& derivation : row.derivations) {
      collect(derivation.expression);
    }
    if (row.filter) collect(*row.filter);
  }
  for (const rows::TemplateDerivation& derivation : analysis.declared_rows().column_derivations) {
    collect(derivation.expression);
  }
  std::vector<std::uint64_t> references;
  for (const FunctionCallSite& site : collected.sites) {
    // A collected site that has no position among the bound project calls is skipped, so the
    // result may be shorter than the list of sites.
    if (const std::optional<std::size_t> position = calls.call_at(site.node)) {
      references.push_back(*position);
    }
  }
  return references;
}

// Nothing is merged: two templates over the same dataset give two entries.
std::vector<ContractRowSource> row_sources(const RowAnalysis& analysis) {
  std::vector<ContractRowSource> sources;
  sources.reserve(analysis.declared_rows().templates.size());
  for (const rows::RowTemplate& row : analysis.declared_rows().templates) {
    sources.push_back(ContractRowSource{row.id, row.dataset});
  }
  return sources;
}

// Each part is JSON text or digits, so a line feed cannot occur inside one.
std::string canonical_diagnostic_key(const Diagnostic& diagnostic) {
  // Writing a list as JSON keeps the borders between its items: the items "a" and "b" give
  // ["a","b"], while the single item "a,b" gives ["a,b"], so the two cannot be confused.
  const auto texts = [](const std::vector<std::string>& items) {
    JsonArray array;
    for (const std::string& item : items) array.push_back(JsonValue::string(item));
    return to_compact_json(JsonValue::array(std::move(array)));
  };
  std::string key = std::to_string(static_cast<std::uint32_t>(diagnostic.code));
  key += '\n' + texts(diagnostic.spec_paths);
  key += '\n' + to_compact_json(JsonValue::object(diagnostic.context));
  key += '\n';
  if (diagnostic.source_span) {
    key += std::to_string(diagnostic.source_span->start) + ":" +
           std::to_string(diagnostic.source_span->end);
  }
  key += '\n';
  // An absent route leaves the line empty, while a route that is present but has no items writes
  // [], so the two give different keys.
  if (diagnostic.operand_route) key += texts(*diagnostic.operand_route);
  return key;
}

// The set of seen keys spans the whole list, so a repeat is dropped whether it comes from the same
// problem or a later one.
std::vector<Diagnostic> row_problem_diagnostics(std::span<const FindingCause> problems) {
  std::vector<Diagnostic> diagnostics;
  std::unordered_set<std::string> seen;
  for (const FindingCause& problem : problems) {
    for (Diagnostic& diagnostic : check_grouped_row_aggregates(problem)) {
      // The key is built before the diagnostic is moved, as its contents cannot be relied on
      // afterwards. insert reports true only for a key not yet in the set.
      if (seen.insert(canonical_diagnostic_key(diagnostic)).second) {
        diagnostics.push_back(std::move(diagnostic));
      }
    }
  }
  return diagnostics;
}

}  // namespace quelt
