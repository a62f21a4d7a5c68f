/*
 * Takes a contract through its last steps before it is handed out. Calls to project functions are
 * counted by count_call_uses, and the counts go into rebind_project_calls, which needs one per
 * call. attach_call_maps joins the specification with the two maps that analyze_contract_rows
 * reads from the contract. finish_producer_contract runs that analysis twice over different input
 * schemas and stores each result in its own field. Positions or sizes that do not fit together end
 * in a bare refusal rather than a diagnostic.
 */
#include "core/producer_contract/contract_finishing.h"

#include <limits>
#include <utility>
#include <variant>

#include "core/ast/subtree_check.h"
#include "core/producer_contract/input_field_schemas.h"
#include "core/producer_contract/row_analysis_entry.h"
#include "core/producer_contract/specification_rows.h"
#include "core/specification/row_analysis/specification_names.h"
#include "core/specification/binder/project_call_checks.h"
#include "core/specification/finding_cause.h"
#include "core/specification/checks/verification_set.h"
#include "core/specification/plan_error.h"
#include "core/specification/row_analysis/dataset_description.h"

namespace quelt {
namespace {

std::unexpected<SpecError> finishing_refusal() { return std::unexpected(spec_refusal()); }

InputTypeSummary summary_of(const ProducerContract& contract) {
  return InputTypeSummary{contract.inputs, contract.odm_flags, contract.producer_schemas};
}

}  // namespace

std::expected<std::vector<FindingCause>, SpecError> contract_row_problems(
    std::expected<rows::DatasetDescription, PlanError> analysed) {
  // Success yields an empty list and drops the description, so a caller that needs its check
  // groups has to read them before handing the result over.
  if (analysed) return std::vector<FindingCause>{};
  // Invalid is an ordinary answer here: its findings become the returned value, not the error, so
  // the build goes on and the contract carries them as diagnostics.
  if (auto* invalid = std::get_if<plan_error::Invalid>(&analysed.error())) {
    return std::move(invalid->findings);
  }
  if (const auto* policy = std::get_if<plan_error::ExpressionPolicy>(&analysed.error())) {
    return std::unexpected(expression_limit_error(policy->violation, std::nullopt));
  }
  return finishing_refusal();
}

std::expected<std::vector<std::uint64_t>, SpecError> count_call_uses(
    std::span<const BoundProjectCall> calls, std::span<const std::uint64_t> references) {
  // Counts start at zero, so a call without references keeps its entry. Three calls with
  // references 0, 2, 2 give 1, 0, 2; a reference of 3 is refused.
  std::vector<std::uint64_t> counts(calls.size(), 0);
  for (const std::uint64_t reference : references) {
    if (reference >= counts.size()) return finishing_refusal();
    // An unsigned increment at the maximum would wrap to 0 and make a heavily used call look
    // unused.
    if (counts[reference] == std::numeric_limits<std::uint64_t>::max()) return finishing_refusal();
    ++counts[reference];
  }
  return counts;
}

std::expected<binder::CheckedProjectCalls, SpecError> rebind_project_calls(
    const Specification& specification, const binder::CheckedProjectCalls& calls,
    const binder::ProjectFunctions& functions, std::span<const std::uint64_t> counts) {
  if (counts.size() != calls.calls.size()) return finishing_refusal();
  auto bound = binder::check_project_function_calls(specification, functions, counts);
  if (!bound) return finishing_refusal();
  // A binding that ends in another alternative leaves this pointer null and is refused below. Of
  // the calls themselves, just their number is compared.
  auto* checked = std::get_if<binder::CheckedProjectCalls>(&*bound);
  // The calls were bound once already: the same calls must bind again.
  if (checked == nullptr || checked->calls.size() != calls.calls.size()) return finishing_refusal();
  return std::move(*checked);
}

SpecificationWithCalls attach_call_maps(Specification specification,
                                        const binder::CheckedProjectCalls* calls) {
  // The maps are copied, not moved, because `calls` is only borrowed; its owner can still pass the
  // same calls to keep_call_bindings.
  SpecificationWithCalls joined{std::move(specification), {}};
  if (calls != nullptr) {
    joined.maps.calls_by_node = calls->calls_by_node;
    joined.maps.functions_by_node = calls->functions_by_node;
  }
  return joined;
}

std::vector<BoundProjectCall> keep_call_bindings(binder::CheckedProjectCalls calls) {
  return std::move(calls.calls);
}

std::expected<std::vector<Diagnostic>, SpecError> analyze_contract_rows(
    const ProducerContract& contract, std::span<const TableSchema> schemas,
    std::span<const FunctionDefinition> functions) {
  if (contract.row_driver >= contract.inputs.size()) return finishing_refusal();
  const rows::ProjectCallTable calls{functions, contract.call_maps.calls_by_node,
                                     contract.call_maps.functions_by_node};
  SpecificationRowInputs inputs;
  inputs.schemas = schemas;
  inputs.base_input = contract.row_driver;
  inputs.rows = contract.row_analysis.get();
  inputs.project_calls = &calls;
  // The verification sets in the run's order: the columns', then the
  // dataset's.
  std::vector<rows::VerificationEntry> verifications;
  // Each entry points at a set inside the contract, and its position is what a check group's
  // `entry` refers back to. With two column sets, entries 0 and 1 are the columns' and entry 2 is
  // the root set.
  verifications.reserve(contract.column_verifications.size() + 1);
  for (const VerificationSet& set : contract.column_verifications) {
    verifications.push_back(rows::VerificationEntry{&set, {}});
  }
  verifications.push_back(rows::VerificationEntry{&contract.root_verifications, {}});
  inputs.verifications = verifications;
  std::expected<rows::DatasetDescription, PlanError> analysed =
      analyze_specification_rows(contract.specification, contract.intermediate_order, inputs);
  // A verification whose predicate reads a field its lookup does not carry
  // is refused once the rows are analysed; the check lists it too. A record
  // refused as declared is listed with its set already.
  std::vector<Diagnostic> refusals;
  if (analysed) {
    for (const rows::CheckGroup& group : analysed->check_groups) {
      if (group.entry >= verifications.size()) return finishing_refusal();
      const VerificationSet& declared = *verifications[group.entry].checks;
      if (declared.records.size() != group.checks.records.size()) return finishing_refusal();
      for (std::size_t record_idx = 0; record_idx < group.checks.records.size(); ++record_idx) {
        const auto* refused =
            std::get_if<verification_kind::Refused>(&group.checks.records[record_idx].kind);
        if (refused == nullptr ||
            std::holds_alternative<verification_kind::Refused>(declared.records[record_idx].kind)) {
          continue;
        }
        refusals.push_back(verification_refusal_diagnostic(refused->refusal));
      }
    }
  }
  // Moves the analysis away, so the refusals above had to be collected first. A failed analysis
  // has no check groups and a finished one has no problems, so at most one of the two sources
  // contributes.
  auto problems = contract_row_problems(std::move(analysed));
  if (!problems) return std::unexpected(std::move(problems).error());

  std::vector<Diagnostic> diagnostics = row_problem_diagnostics(*problems);
  for (Diagnostic& refusal : refusals) diagnostics.push_back(std::move(refusal));
  return diagnostics;
}

std::expected<ProducerContract, ProducerContractError> finish_producer_contract(
    ProducerContract contract, std::span<const FunctionDefinition> functions) {
  const InputTypeSummary summary = summary_of(contract);
  // The first pass fills `row_diagnostics`, which specification_diagnostics reports, and the
  // second fills `open_type_row_diagnostics`. One summary serves both passes because the loop
  // changes nothing in the contract but these two fields.
  for (const bool typeless_text : {true, false}) {
    auto schemas = build_input_field_schemas(contract.specification, summary, typeless_text);
    if (!schemas) return std::unexpected(SpecError(spec_refusal()));
    auto diagnostics = analyze_contract_rows(contract, *schemas, functions);
    if (!diagnostics) return std::unexpected(std::move(diagnostics).error());
    (typeless_text ? contract.row_diagnostics : contract.open_type_row_diagnostics) =
        std::move(*diagnostics);
  }
  return contract;
}

}  // namespace quelt
