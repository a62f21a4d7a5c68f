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
  SpecificationRowsAnalysis(const IntermediatePlans& plans,
                            std::span<const VerificationSet> verifications)
      : plans_(plans), verifications_(verifications) {}

  // The analysis's failure as it is; a description the plan cannot take
  // yet is a Resolution failure.
  std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, PlanError>
  analyze_row_declarations(const Specification& specification,
                           const PlanningContext& context) const override;

 private:
  const IntermediatePlans& plans_;
  std::span<const VerificationSet> verifications_;
};

}  // namespace quelt::resolved
