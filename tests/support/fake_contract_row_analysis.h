// A stand-in for the analysis of the row declarations the producer contract
// calls, until the row derivations answer it: each analysis answers what the
// test set (no problems by default) and records what it was handed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/producer_contract/contract_row_analysis.h"
#include "core/producer_contract/input_field_schemas.h"
#include "core/producer_contract/producer_contract.h"
#include "core/specification/finding_cause.h"
#include "core/specification/plan_error.h"

namespace quelt {

namespace testing {

class FakeContractRowAnalysis final : public ContractRowAnalysis {
 public:
  // What one analysis of the row declarations was handed: the analysis
  // (null without rows) and, per field of the driver's schema, its name
  // and type code.
  struct Run {
    const RowAnalysis* analysis = nullptr;
    std::vector<std::pair<std::string, std::uint8_t>> driver_fields;
  };

  std::expected<std::vector<FindingCause>, PlanError> analyze_row_declarations(
      const RowAnalysis* analysis, const ProducerContract&,
      const ContractRowContext& context) const override {
    Run run{analysis, {}};
    if (context.driver < context.schemas.size()) {
      const TableSchema& schema = context.schemas[context.driver];
      for (std::size_t field = 0; field < schema.names.size(); ++field) {
        run.driver_fields.emplace_back(schema.names[field], schema.types[field]);
      }
    }
    runs.push_back(std::move(run));
    if (analyze) return analyze(runs.back());
    return std::vector<FindingCause>{};
  }

  std::function<std::expected<std::vector<FindingCause>, PlanError>(const Run&)> analyze;

  mutable std::vector<Run> runs;
};

}  // namespace testing
}  // namespace quelt
