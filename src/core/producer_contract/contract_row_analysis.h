// What the producer contract asks of the row analysis of a derived dataset:
// analysing the row declarations against the inputs' field schemas.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quelt {

struct ProducerContract;
struct RowAnalysis;
struct InputTypes;
struct TableSchema;
struct FindingCause;
struct PlanError;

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

  // The problems of the analysed declarations, each declaration's in
  // order; a failed analysis answers its problems as an Invalid error.
  // `analysis` is null for a specification without rows (its implicit
  // rows are analysed); it is shared by both runs of a contract and never
  // changed.
  virtual std::expected<std::vector<FindingCause>, PlanError> analyze_row_declarations(
      const RowAnalysis* analysis, const ProducerContract& contract,
      const ContractRowContext& context) const = 0;
};

}  // namespace quelt
