#include "core/producer_contract/producer_contract_reader.h"

namespace quelt {
namespace {

Diagnostic invalid_contract_at(std::string_view dataset) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ProducerInvalidContract,
                                                 "input." + std::string(dataset) + ".schema");
  diagnostic.with("dataset", json_string_value(dataset));
  return diagnostic;
}

}  // namespace

Diagnostic producer_schema_declaration_diagnostic(std::string_view dataset,
                                                  const ProducerDeclarationFault& fault) {
  Diagnostic diagnostic = invalid_contract_at(dataset);
  diagnostic.with("field", json_string_value(fault.field));
  diagnostic.with("reason", json_string_value(fault.reason));
  return diagnostic;
}

Diagnostic producer_self_reference_diagnostic(std::string_view dataset) {
  Diagnostic diagnostic = invalid_contract_at(dataset);
  diagnostic.with("reason", json_string_value("self_reference"));
  return diagnostic;
}

}  // namespace quelt
