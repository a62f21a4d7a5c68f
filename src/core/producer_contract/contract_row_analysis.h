// What the producer contract asks of the row analysis of a derived dataset:
// checking the intermediates the row drivers read (which yields the row
// analysis the contract keeps), analysing the row declarations against the
// inputs' field schemas, turning one row problem into diagnostics, and the
// facts a finished analysis answers (the project-function calls it reads,
// the row sources a run report lists).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct Specification;
struct ProducerContract;
struct RowAnalysis;
struct InputTypes;
struct TableSchema;
struct IntermediatePlans;
struct FindingCause;
struct PlanError;

namespace binder {
struct CheckedProjectCalls;
}

// What one analysis of the row declarations reads besides the contract.
struct ContractRowContext {
  std::span<const InputTypes> inputs;
  std::span<const TableSchema> schemas;
  // The row driver's position among the inputs.
  std::uint64_t driver = 0;
};

// A row declaration of a finished analysis, as a run report lists it: its
// name and the dataset its rows come from.
struct ContractRowSource {
  std::string name;
  std::string value;
  friend bool operator==(const ContractRowSource&, const ContractRowSource&) = default;
};

class ContractRowAnalysis {
 public:
  virtual ~ContractRowAnalysis() = default;

  // The row analysis of a specification with row declarations (null
  // without rows), or the failure of its intermediate reads.
  virtual std::expected<std::shared_ptr<const RowAnalysis>, SpecError>
  check_intermediate_driver_reads(const Specification& specification,
                                  std::span<const std::string> columns, std::string_view driver,
                                  const IntermediatePlans& order,
                                  const binder::CheckedProjectCalls* calls) const = 0;

  // The problems of the analysed declarations, each declaration's in
  // order; a failed analysis answers its problems as an Invalid error.
  // `analysis` is null for a specification without rows (its implicit
  // rows are analysed); it is shared by both runs of a contract and never
  // changed.
  virtual std::expected<std::vector<FindingCause>, PlanError> analyze_row_declarations(
      const RowAnalysis* analysis, const ProducerContract& contract,
      const ContractRowContext& context) const = 0;

  // The diagnostics of one row problem; none when it cannot be converted.
  virtual std::optional<std::vector<Diagnostic>> check_grouped_row_aggregates(
      const FindingCause& problem, const InputTypes& driver) const = 0;

  // The project-function calls the analysis reads, each by its position
  // among the bound calls, once per read.
  virtual std::vector<std::uint64_t> call_references(const RowAnalysis& analysis) const = 0;

  // One entry per analysed row declaration, in order.
  virtual std::vector<ContractRowSource> row_sources(const RowAnalysis& analysis) const = 0;
};

}  // namespace quelt
