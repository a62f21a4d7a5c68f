// The producer contract of one specification: the specification after every
// declaration check that can run without data, what its inputs promise, and
// the results of those checks that a run plans from. Also the schema links
// the caller resolves for the build, and the build's failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/ast/specification.h"
#include "core/column_table/column_name_error.h"
#include "core/copy_expansion/producer_schema.h"
#include "core/producer_contract/input_types.h"
#include "core/project_calls/project_call_binder.h"
#include "core/specification/checks/verification_set.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "core/specification/intermediates/intermediate_plan.h"

namespace quelt {

class Document;

// The schema links of one build. The copy expansion has producer links of
// its own (which producer files to load), hence the namespace.
namespace contract {

// One `schema` link the caller resolved: the input it serves, the identity
// of the producing specification (its resolved location, never empty) and
// that specification's admitted document; a link to the specification being
// built has its identity and no document.
struct ProducerLink {
  std::string dataset;
  std::string producer;
  std::shared_ptr<const Document> document;
};

// The identity of the specification being built, written as a link's
// producer is, and the links in the caller's order (at most 16).
struct ProducerLinks {
  std::string specification;
  std::vector<ProducerLink> links;
};

}  // namespace contract

namespace contract_error {
// Declaration findings that stop the build together.
struct Findings {
  std::vector<PreflightFinding> findings;
  friend bool operator==(const Findings&, const Findings&) = default;
};
// The column list holds an empty name or a repeated one.
struct ColumnName {
  ColumnNameError error;
  friend bool operator==(const ColumnName&, const ColumnName&) = default;
};
}  // namespace contract_error

// Why a contract could not be built: the error of a called check, passed on
// unchanged (a limit, unsupported constructs, diagnostics, or the bare
// refusal of a broken decoder guarantee), declaration findings, or the
// column-name failure.
using ProducerContractError =
    std::variant<SpecError, contract_error::Findings, contract_error::ColumnName>;

// One `output.order_by` term.
struct ContractOrderTerm {
  std::string column;
  bool descending = false;
  bool missing_first = true;
  friend bool operator==(const ContractOrderTerm&, const ContractOrderTerm&) = default;
};

// The row analysis of the row declarations; built by the row derivations,
// held here as the analysis leaves it.
struct RowAnalysis;

// The bound project-function calls by the node that writes them, each
// sorted by node: the call's position among the bound calls, and its
// function's position among the project's functions.
struct ProjectCallMaps {
  std::vector<std::pair<AstNodeId, std::size_t>> calls_by_node;
  std::vector<std::pair<AstNodeId, std::size_t>> functions_by_node;
  friend bool operator==(const ProjectCallMaps&, const ProjectCallMaps&) = default;
};

struct ProducerContract {
  // Row diagnostics of the analysis with undeclared csv fields read as str,
  // then with their type left open.
  std::vector<Diagnostic> row_diagnostics;
  std::vector<Diagnostic> open_type_row_diagnostics;
  std::vector<InputTypes> inputs;
  std::vector<bool> odm_flags;
  std::vector<std::optional<ProducerSchema>> producer_schemas;
  std::vector<std::string> require_match_inputs;
  std::vector<std::string> columns;
  std::vector<std::string> output_columns;
  std::string output_path;
  std::vector<ContractOrderTerm> order_by;
  std::vector<std::uint64_t> key_positions;
  VerificationSet root_verifications;
  std::vector<VerificationSet> column_verifications;
  Specification specification;
  ProjectCallMaps call_maps;
  std::vector<BoundProjectCall> project_calls;
  IntermediatePlans intermediate_order;
  std::optional<std::string> report;
  std::optional<std::string> decimals;
  std::shared_ptr<const RowAnalysis> row_analysis;
  std::uint64_t row_driver = 0;
};

}  // namespace quelt
