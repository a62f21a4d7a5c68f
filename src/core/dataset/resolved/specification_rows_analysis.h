// The row analysis dataset planning runs: the rows of the specification
// analysed against the decoded tables' shapes, and the description lowered
// into the analysed declaration the plan is built from.
#pragma once

#include <expected>
#include <memory>
#include <span>

#include "core/dataset/resolved/dataset_planning.h"
#include "core/producer_contract/specification_rows.h"

namespace quelt {
struct IntermediatePlans;
struct VerificationSet;
}  // namespace quelt

namespace quelt::resolved {

class SpecificationRowsAnalysis final : public RowsAnalysis {
 public:
  // `plans` are the intermediate plans of the specifications analysed (the
  // producer contract's) and `verifications` their verification sets, one
  // per column in column order, then the dataset's; both must outlive the
  // analysis.
  // `project_calls`, when given, is what the rows bind their project calls
  // against; it must outlive the analysis too.
  SpecificationRowsAnalysis(const IntermediatePlans& plans,
                            std::span<const VerificationSet> verifications,
                            const rows::ProjectCallTable* project_calls = nullptr)
      : plans_(plans), verifications_(verifications), project_calls_(project_calls) {}

  // The analysis's failure as it is; a description the plan cannot take
  // yet is a Resolution failure.
  std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, PlanError>
  analyze_row_declarations(const Specification& specification,
                           const PlanningContext& context) const override;

 private:
  const IntermediatePlans& plans_;
  std::span<const VerificationSet> verifications_;
  const rows::ProjectCallTable* project_calls_ = nullptr;
};

}  // namespace quelt::resolved
