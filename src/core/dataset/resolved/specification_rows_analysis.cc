/*
 * Analyses the specification's rows against the decoded schemas and lowers the result into the
 * declaration a plan is built from. The verification sets are wrapped first, then the analysis
 * runs, and its description moves into shared ownership for the lowering, along with one kind byte
 * per column. A failure at either step ends the call, so a partial declaration is not returned.
 */
#include "core/dataset/resolved/specification_rows_analysis.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "core/ast/specification.h"
#include "core/dataset/resolved/description_lowering.h"
#include "core/specification/checks/verification_set.h"
#include "core/specification/finding_cause.h"

namespace quelt::resolved {

std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, PlanError>
SpecificationRowsAnalysis::analyze_row_declarations(const Specification& specification,
                                                    const PlanningContext& context) const {
  // The description keeps its own copy of each set's checks.
  std::vector<rows::VerificationEntry> verifications;
  verifications.reserve(verifications_.size());
  for (const VerificationSet& set : verifications_) {
    verifications.push_back(rows::VerificationEntry{&set, {}});
  }
  SpecificationRowInputs inputs{context.schemas, context.driver_input, verifications, {}, {}};
  inputs.project_calls = project_calls_;
  std::expected<rows::DatasetDescription, PlanError> description =
      analyze_specification_rows(specification, plans_, inputs);
  if (!description) return std::unexpected(std::move(description).error());
  // Kinds are matched by place: entry i is the type of the specification's column i, so the
  // declaration order must be kept here.
  std::vector<std::uint8_t> column_kinds;
  column_kinds.reserve(specification.columns.size());
  for (const ColumnDeclaration& column : specification.columns) {
    column_kinds.push_back(static_cast<std::uint8_t>(column.type));
  }
  auto lowered = lower_dataset_description(
      std::make_shared<const rows::DatasetDescription>(*std::move(description)), column_kinds);
  if (!lowered)
    return std::unexpected(PlanError(plan_error::Resolution{std::move(lowered).error()}));
  return *std::move(lowered);
}

}  // namespace quelt::resolved
