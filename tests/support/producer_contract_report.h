// The producer contract of a specification written as YAML, for golden
// tests: the build's failure with its diagnostics, or a summary of the
// contract (driver, input summaries, field schemas, verification sets, key
// positions, output plan, bound project calls, row sources, row
// diagnostics).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/producer_contract/contract_build.h"

namespace quelt::testing {

// A producing specification offered as the link of one input.
struct OfferedProducer {
  std::string dataset;
  std::string identity;
  std::string yaml;
};

// Builds with the stand-ins of the verification binder and the submission
// checks; the specification's own identity is "spec.yaml".
std::expected<ProducerContract, ProducerContractError> build_contract_from_text(
    std::string_view yaml, std::span<const OfferedProducer> producers,
    const ContractProject* project = nullptr);

// "failure: <variant>" and, for findings and diagnostics, one diagnostic
// summary per line.
std::string contract_failure_text(const ProducerContractError& error);

// One line per part of the contract.
std::string contract_summary_text(const ProducerContract& contract);

// The summary of the built contract, or the failure.
std::string producer_contract_report(std::string_view yaml,
                                     std::span<const OfferedProducer> producers,
                                     const ContractProject* project = nullptr);

}  // namespace quelt::testing
