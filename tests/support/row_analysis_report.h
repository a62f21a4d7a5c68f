// The row analysis of a specification text for tests: decoded as an
// admitted document, its rows section built (declared templates, or the
// implicit template of its column declarations), and analysed against the
// specification's own binder services over its columns and the inputs the
// test declares. The report is the
// description's summary, or the plan error with the diagnostics of every
// finding, one per line.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/finding_cause.h"
#include "core/specification/plan_error.h"
#include "core/specification/row_analysis/dataset_description.h"

namespace quelt::analysed {
struct AnalyzedDeclaration;
}  // namespace quelt::analysed

namespace quelt::testing {

struct RowAnalysisSetup {
  // The declared inputs with their columns; the first is the base input.
  std::vector<binder::InputEntry> inputs;
  // What the intermediates' binding answers: findings it records, a plan
  // error in place of its result, and the ids it withholds.
  std::vector<FindingCause> intermediate_findings;
  std::optional<PlanError> intermediate_error;
  std::vector<std::string> withheld;
  // Whether the specification's verifications are compiled (with the
  // stand-in binder) into the description's verification entries: one per
  // column in column order, then the dataset's.
  bool compile_verifications = false;
};

std::string row_analysis_report(std::string_view yaml, const RowAnalysisSetup& setup);

// The same analysis, answering the description itself with the declared
// value kinds of the columns (str 0 to datetime 4), or its plan error; a
// rows section the decoding refuses is an internal plan error. The
// description shares the binder services, which keep the records its
// bound trees name by handle.
struct RowAnalysis {
  std::expected<rows::DatasetDescription, PlanError> description;
  std::vector<std::uint8_t> column_kinds;
};
RowAnalysis analyze_rows(std::string_view yaml, const RowAnalysisSetup& setup);

// The analysis lowered into the declaration the plan build takes, or
// "analysis failed: " or "lowering refused: " and the refusal.
std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, std::string>
analysed_declaration_of(std::string_view yaml, const RowAnalysisSetup& setup);

// The summary the report prints of a description: its templates, column
// derivations, declarations, output order and root filter.
std::string row_description_summary(const Specification& specification,
                                    const rows::DatasetDescription& description);

}  // namespace quelt::testing
