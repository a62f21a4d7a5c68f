// The producer contract build: the schema links of the inputs, then every
// declaration check that can run without data, in one fixed order, and the
// finishing row analyses. The first failure ends the build and drops
// everything collected so far.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/producer_contract/producer_contract.h"
#include "core/project_function/host_language.h"

namespace quelt {

class Document;
struct FunctionDefinition;
struct CodelistCatalogue;

// What the build reads of a prepared project.
struct ContractProject {
  std::span<const FunctionDefinition> functions;
  // The language the project's functions run in; none skips the check
  // that a called function is implemented in it.
  std::optional<HostLanguage> language;
  const CodelistCatalogue* codelists = nullptr;
  // The dataset names the project's submission sections declare.
  std::span<const std::string> dataset_names;
};

// The output plan of a specification: order terms, path, output columns,
// key positions, the root verification set, decimals and report target.
struct VerificationAndOutput {
  std::vector<ContractOrderTerm> order_by;
  std::string output_path;
  std::vector<std::string> output_columns;
  std::vector<std::uint64_t> key_positions;
  VerificationSet root_verifications;
  std::optional<std::string> decimals;
  std::optional<std::string> report;
};

// `column_sets` has one set per column of `columns`. Output-target
// problems fail with their findings.
std::expected<VerificationAndOutput, ProducerContractError> check_verification_and_output(
    const Specification& specification, std::span<const std::string> columns,
    std::span<const VerificationSet> column_sets);

// `project` absent builds without a project; `functions` and `datasets`
// are then empty and absent.
std::expected<ProducerContract, ProducerContractError> build_producer_contract(
    Specification specification, const Document& document,
    std::span<const FunctionDefinition> functions, const ContractProject* project,
    const contract::ProducerLinks& links, std::optional<std::span<const std::string>> datasets);

// The entry of the specification file: the project's functions and
// declared dataset names taken from `project` when there is one.
std::expected<ProducerContract, ProducerContractError> build_project_producer_contract(
    Specification specification, const Document& document, const ContractProject* project,
    const contract::ProducerLinks& links);

}  // namespace quelt
