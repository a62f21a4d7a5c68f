// A stand-in for the row analysis the producer contract calls, until the
// row derivations answer it: the analysis of a specification with rows is
// a tagged record, each analysis of the row declarations answers what the
// test set (no problems by default) and records what it was handed, and a
// row problem becomes the diagnostics the binders' findings give.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/producer_contract/contract_row_analysis.h"
#include "core/producer_contract/input_field_schemas.h"
#include "core/producer_contract/producer_contract.h"
#include "core/producer_contract/row_analysis_entry.h"
#include "core/specification/finding_cause.h"
#include "core/specification/plan_error.h"
#include "core/specification/rows/finding_cause_diagnostics.h"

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

  std::expected<std::shared_ptr<const RowAnalysis>, SpecError> check_intermediate_driver_reads(
      const Specification&, std::span<const std::string> columns, std::string_view driver,
      const IntermediatePlans&, const binder::CheckedProjectCalls*) const override {
    if (driver_reads_error) return std::unexpected(*driver_reads_error);
    read_driver = std::string(driver);
    read_columns.assign(columns.begin(), columns.end());
    return std::make_shared<const RowAnalysis>();
  }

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

  std::optional<std::vector<Diagnostic>> check_grouped_row_aggregates(
      const FindingCause& problem, const InputTypes& driver) const override {
    converted_for.push_back(driver.name);
    if (refuse_conversion) return std::nullopt;
    return finding_cause_diagnostics(problem);
  }

  std::vector<std::uint64_t> call_references(const RowAnalysis&) const override {
    return references;
  }

  std::vector<ContractRowSource> row_sources(const RowAnalysis&) const override {
    return {ContractRowSource{"rows", read_driver}};
  }

  std::optional<SpecError> driver_reads_error;
  std::function<std::expected<std::vector<FindingCause>, PlanError>(const Run&)> analyze;
  bool refuse_conversion = false;
  std::vector<std::uint64_t> references;

  mutable std::vector<Run> runs;
  // What the last check of the intermediate driver reads was handed.
  mutable std::string read_driver;
  mutable std::vector<std::string> read_columns;
  mutable std::vector<std::string> converted_for;
};

}  // namespace testing
}  // namespace quelt
