// The row analysis of a specification text for tests, through the
// production entry: decoded as an admitted document, its intermediates
// planned with the producer contract's subtree checks, and its rows
// analysed with the specification's own binder services over the columns
// the test gives its inputs. The report is the description's summary, or
// the plan error with the diagnostics of every finding, one per line.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/function_definition/function_definition.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/plan_error.h"
#include "core/specification/row_analysis/dataset_description.h"

namespace quelt {
struct Specification;
}  // namespace quelt

namespace quelt::analysed {
struct AnalyzedDeclaration;
}  // namespace quelt::analysed

namespace quelt {
struct CodelistCatalogue;
}  // namespace quelt

namespace quelt::testing {

struct RowAnalysisSetup {
  // The columns of the declared inputs, matched to the specification's
  // inputs by name; an input not listed has no columns. Empty: every input
  // has the columns of its declared `types`.
  std::vector<binder::InputEntry> inputs;
  // Whether the specification's verifications are compiled, as a run
  // compiles them (`run_verification_sets`), into the description's
  // verification entries: one per column in column order, with the checks
  // derived from submission metadata, then the dataset's.
  bool compile_verifications = false;
  // With compiled verifications, the project the specification is checked
  // in: the dataset names of its submission sections and its codelists.
  // With neither, it is checked as one with no project.
  std::optional<std::vector<std::string>> submission_inventory;
  const CodelistCatalogue* codelists = nullptr;
  // The project's functions the specification's calls bind to; none binds
  // the rows without a project.
  std::span<const FunctionDefinition> functions;
};

// The report of the analysis: the summary of `rows_entry_summary` (and "no
// binder records" when the description kept none), or "invalid" and the
// diagnostics of every finding, a withheld one marked, or "plan error " and
// the error, or the refusal of what runs before the analysis; each finding
// of the front-end checks comes first, one line each.
std::string row_analysis_report(std::string_view yaml, const RowAnalysisSetup& setup = {});

// The analysis itself, with the declared value kinds of the columns (str 0
// to datetime 4). An input schema or intermediate plan that is refused
// before the analysis runs is an internal plan error, with its text in
// `refused`. The description shares the binder services, which keep the
// specification its bound trees point into alive.
struct RowAnalysis {
  std::expected<rows::DatasetDescription, PlanError> description;
  std::vector<std::uint8_t> column_kinds;
  std::optional<std::string> refused;
  std::shared_ptr<const Specification> specification;
};
RowAnalysis analyze_rows(std::string_view yaml, const RowAnalysisSetup& setup = {});

// The analysis lowered into the declaration the plan build takes, or
// "analysis failed: " or "lowering refused: " and the refusal.
std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, std::string>
analysed_declaration_of(std::string_view yaml, const RowAnalysisSetup& setup = {});

// The summary the report prints of a description: its templates, column
// derivations, declarations, output order and root filter.
std::string row_description_summary(const Specification& specification,
                                    const rows::DatasetDescription& description);

// The description summary, then one line per bound source of an
// intermediate (its columns and lookup).
std::string rows_entry_summary(const Specification& specification,
                               const rows::DatasetDescription& description);

}  // namespace quelt::testing
