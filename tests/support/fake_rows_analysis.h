// The row analysis that dataset planning calls, answered from fixed values
// until the row-derivation binder produces analysed declarations.
#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "core/dataset/resolved/dataset_planning.h"

namespace quelt::testing {

// Answers a fixed declaration (or error), and records what it was handed.
class FakeRowsAnalysis : public resolved::RowsAnalysis {
 public:
  std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, PlanError> answer;
  mutable int analysed = 0;
  mutable std::vector<TableSchema> schemas;
  mutable std::uint64_t table_count = 0;

  std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, PlanError>
  analyze_row_declarations(const Specification&,
                           const resolved::PlanningContext& context) const override {
    ++analysed;
    schemas.assign(context.schemas.begin(), context.schemas.end());
    table_count = context.table_count;
    return answer;
  }
};

}  // namespace quelt::testing
