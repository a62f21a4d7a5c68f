// The last steps of a producer contract build: the project-function calls
// counted and bound again once the row analysis is known, the
// specification joined with the maps of its bound calls, and the two
// analyses of the row declarations whose diagnostics the contract carries.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/producer_contract/producer_contract.h"

namespace quelt {

struct FunctionDefinition;
struct TableSchema;

struct FindingCause;
struct PlanError;

namespace rows {
struct DatasetDescription;
}  // namespace rows

namespace binder {
struct CheckedProjectCalls;
struct ProjectFunctions;
}  // namespace binder

// One count per bound call of the reads that name it by position; a
// position outside the calls, or a count that would overflow, is the bare
// refusal.
std::expected<std::vector<std::uint64_t>, SpecError> count_call_uses(
    std::span<const BoundProjectCall> calls, std::span<const std::uint64_t> references);

// The calls bound again against the project's functions with their use
// counts; any finding or failure of the binding, or counts that are not one
// per call, is the bare refusal.
std::expected<binder::CheckedProjectCalls, SpecError> rebind_project_calls(
    const Specification& specification, const binder::CheckedProjectCalls& calls,
    const binder::ProjectFunctions& functions, std::span<const std::uint64_t> counts);

struct SpecificationWithCalls {
  Specification specification;
  ProjectCallMaps maps;
};

// Both maps are empty without bound calls.
SpecificationWithCalls attach_call_maps(Specification specification,
                                        const binder::CheckedProjectCalls* calls);

// The part of the bound calls the contract keeps.
std::vector<BoundProjectCall> keep_call_bindings(binder::CheckedProjectCalls calls);

// The row problems of one analysis of the contract's rows: none for a
// finished analysis, the problems a failed one hands over as Invalid; an
// expression that stopped compiling at a limit fails with that limit, and
// any other failure, which no specification that passed the declaration
// checks reaches, is the bare refusal.
std::expected<std::vector<FindingCause>, SpecError> contract_row_problems(
    std::expected<rows::DatasetDescription, PlanError> analysed);

// The diagnostics of every row problem of one analysis of the contract's
// rows over `schemas` (one per input), in order; the contract's bound
// project calls bind against `functions`, the project's functions. An
// expression that stopped compiling at a limit fails with that limit; any
// other failure is the bare refusal.
std::expected<std::vector<Diagnostic>, SpecError> analyze_contract_rows(
    const ProducerContract& contract, std::span<const TableSchema> schemas,
    std::span<const FunctionDefinition> functions);

// The contract with the row diagnostics of both analyses: undeclared csv
// fields read as str, then with their type left open. Both read the
// contract's one rows section in place, and bind its project calls against
// `functions`. Any failure drops the contract.
std::expected<ProducerContract, ProducerContractError> finish_producer_contract(
    ProducerContract contract, std::span<const FunctionDefinition> functions);

}  // namespace quelt
