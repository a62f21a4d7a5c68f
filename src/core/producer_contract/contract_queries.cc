/*
 * Reads report data out of a finished contract without changing it. specification_diagnostics
 * joins three sources, the stored row diagnostics, the refusals in the declared verification sets
 * and the failures found by resolving the output declaration, and then removes repeats.
 * contract_row_sources names where the rows come from, falling back to the driving input when
 * there is no row analysis.
 */
#include "core/producer_contract/contract_queries.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/internal_error.h"
#include "core/producer_contract/producer_contract.h"
#include "core/producer_contract/row_analysis_entry.h"
#include "core/specification/diagnostics/output_declaration.h"
#include "core/specification/diagnostics/verification_findings.h"

namespace quelt {
namespace {

void append_refusals(const VerificationSet& set, std::vector<VerificationFindingItem>& items) {
  for (const VerificationRecord& record : set.records) {
    if (const auto* refused = std::get_if<verification_kind::Refused>(&record.kind)) {
      items.push_back(verification_finding_item(refused->refusal));
    }
  }
}

OutputDeclarationFields output_fields(const ProducerContract& contract) {
  OutputDeclarationFields fields;
  fields.declared_columns = contract.columns;
  fields.output_path = contract.output_path;
  fields.output_columns = contract.output_columns;
  for (const ContractOrderTerm& term : contract.order_by) {
    // Placement of missing values is independent of direction: `missing_first` alone picks First
    // or Last, for ascending and descending terms alike.
    fields.order_terms.push_back(OutputOrderTerm{
        term.column,
        OutputOrderSettings{term.descending,
                            term.missing_first ? NullsPlacement::First : NullsPlacement::Last}});
  }
  fields.key_positions = contract.key_positions;
  fields.decimals = contract.decimals;
  return fields;
}

}  // namespace

std::vector<Diagnostic> specification_diagnostics(const ProducerContract& contract) {
  std::vector<VerificationFindingItem> items;
  for (const VerificationSet& set : contract.column_verifications) append_refusals(set, items);
  append_refusals(contract.root_verifications, items);
  std::vector<Diagnostic> diagnostics =
      specification_finding_diagnostics(contract.row_diagnostics, items);
  for (const OutputFailure& failure : resolve_output_declaration(output_fields(contract))) {
    diagnostics.push_back(build_output_diagnostic(failure));
  }
  // A refusal both the declared set and the analysed rows hold is listed
  // once, in its first place.
  std::vector<Diagnostic> listed;
  listed.reserve(diagnostics.size());
  std::unordered_set<std::string> seen;
  for (Diagnostic& diagnostic : diagnostics) {
    // The insert succeeds only for a new key, so keys A, B, A leave the first A and B in order.
    if (seen.insert(canonical_diagnostic_key(diagnostic)).second) {
      listed.push_back(std::move(diagnostic));
    }
  }
  return listed;
}

std::vector<ContractRowSource> contract_row_sources(const ProducerContract& contract) {
  if (contract.row_analysis) return row_sources(*contract.row_analysis);
  // The check guards the index below, which also rules out a contract without inputs. Inputs a and
  // b with driver 1 give one source, base with value b.
  QUELT_CHECK_LT(contract.row_driver, contract.inputs.size(), "row driver is an input");
  return {ContractRowSource{"base", contract.inputs[contract.row_driver].name}};
}

}  // namespace quelt
