// Planning one derived dataset once its inputs are decoded: the row
// analysis against the decoded tables' shapes, the refusal of aggregates
// that read window-computed columns, then the schedule and the verification
// of the plan.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "core/producer_contract/input_field_schemas.h"
#include "core/specification/plan_error.h"

namespace quelt {
class ColumnTable;
struct InputDeclaration;
struct Specification;
}  // namespace quelt

namespace quelt::analysed {
struct AnalyzedDeclaration;
}

namespace quelt::resolved {

class ResolvedPlan;

// What the row analysis is handed besides the specification.
struct PlanningContext {
  std::span<const InputDeclaration> inputs;
  std::uint64_t table_count = 0;
  std::span<const TableSchema> schemas;
  // The position among the declared inputs of the input that drives the
  // output rows.
  std::uint64_t driver_input = 0;
};

// The row analysis of a specification, which the row-derivation binder
// provides.
class RowsAnalysis {
 public:
  virtual ~RowsAnalysis();
  virtual std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, PlanError>
  analyze_row_declarations(const Specification& specification,
                           const PlanningContext& context) const = 0;
};

// A verified plan; SourceCount when the tables are not one per declared
// input, Invalid with the window-read findings, Resolution when the plan
// cannot be built, scheduled or verified, or the analysis's own error.
std::expected<ResolvedPlan, PlanError> plan_dataset(const Specification& specification,
                                                    std::span<const ColumnTable* const> tables,
                                                    std::uint64_t driver_input,
                                                    const RowsAnalysis& analysis);

}  // namespace quelt::resolved
