/*
 * Builds a producer contract from YAML text and renders either the contract or the build's failure
 * as text. The input specification and the offered producers are parsed first, the producers
 * become links, and the project build gets both. Its result goes to one of two renderers, which
 * share small helpers for JSON lists, typed fields and diagnostics. Sections are written in a
 * fixed order, and empty ones mostly keep their label, so golden texts line up.
 */
#include "support/producer_contract_report.h"

#include <memory>
#include <utility>
#include <variant>

#include "core/ast/ast_access.h"
#include "core/document/document.h"
#include "core/json/json_value.h"
#include "core/producer_contract/contract_queries.h"
#include "core/producer_contract/input_field_schemas.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"
#include "support/yaml_document.h"

namespace quelt::testing {
namespace {

// Goes through the JSON writer so that quotes and control characters inside a text are escaped and
// cannot blur where one entry ends.
std::string texts_json(std::span<const std::string> texts) {
  JsonArray array;
  for (const std::string& text : texts) array.push_back(JsonValue::string(text));
  return to_compact_json(JsonValue::array(std::move(array)));
}

std::string diagnostic_lines(const std::vector<Diagnostic>& diagnostics) {
  std::string out;
  for (const Diagnostic& diagnostic : diagnostics) out += diagnostic_summary_json(diagnostic) + '\n';
  return out;
}

// The size test works because the opening bracket is one character: only from the second field on
// is a separator written, as in "[a:type, b:type]".
std::string typed_fields(std::span<const std::pair<std::string, ColumnType>> fields) {
  std::string out = "[";
  for (const auto& [name, type] : fields) {
    if (out.size() > 1) out += ", ";
    out += name + ":" + std::string(column_type_word(type));
  }
  return out + "]";
}

// A field's type word, "?" for one whose type is open; an inferred field
// is marked with "~".
std::string schema_text(const TableSchema& schema) {
  std::string out = schema.closed ? "closed [" : "open [";
  // Names, declared marks and types are parallel lists, all indexed by the same field number, so
  // each must be as long as the names.
  for (std::size_t field = 0; field < schema.names.size(); ++field) {
    if (field > 0) out += ", ";
    out += schema.names[field] + ":";
    if (schema.declared[field] == 0) out += "~";
    // The marker for an open type is tested before the cast, since it is not a column type that
    // has a word.
    out += schema.types[field] == kUndeclaredFieldType
               ? "?"
               : std::string(column_type_word(static_cast<ColumnType>(schema.types[field])));
  }
  return out + "]";
}

}  // namespace

// The same YAML text is used twice: once parsed into a document and once decoded into a
// specification, and the build receives both. Each producer's document is held by a shared pointer
// inside its link. An empty producer list gives a contract build with no links.
std::expected<ProducerContract, ProducerContractError> build_contract_from_text(
    std::string_view yaml, std::span<const OfferedProducer> producers,
    const ContractProject* project) {
  const Document document = YamlDocument(yaml).document();
  contract::ProducerLinks links;
  links.specification = "spec.yaml";
  for (const OfferedProducer& producer : producers) {
    links.links.push_back(contract::ProducerLink{
        producer.dataset, producer.identity,
        std::make_shared<const Document>(YamlDocument(producer.yaml).document())});
  }
  return build_project_producer_contract(decode_specification_text(yaml), document, project,
                                         links);
}

// Tests the variant's alternatives one by one; after findings and column names only SpecError is
// left, and std::get throws on anything else. Each result ends in a newline.
std::string contract_failure_text(const ProducerContractError& error) {
  if (const auto* findings = std::get_if<contract_error::Findings>(&error)) {
    return "failure: Findings\n" +
           diagnostic_lines(collect_preflight_diagnostics(findings->findings));
  }
  if (const auto* column = std::get_if<contract_error::ColumnName>(&error)) {
    const bool repeated = std::holds_alternative<column_name_error::DuplicateName>(column->error);
    return "failure: ColumnName(" + std::string(repeated ? "repeated" : "empty") + ", " +
           std::to_string(column_name_error_position(column->error)) + ")\n";
  }
  return "failure: " + spec_error_text(std::get<SpecError>(error)) + '\n';
}

// The lists of inputs, ODM flags, producer schemas and field schemas are read with one shared
// index, so they must have the same length and order. The driver and the column names are looked
// up with at(), which throws when a position is out of range.
std::string contract_summary_text(const ProducerContract& contract) {
  std::string out;
  out += "driver: " + contract.inputs.at(contract.row_driver).name + '\n';
  const auto summary =
      InputTypeSummary{contract.inputs, contract.odm_flags, contract.producer_schemas};
  const auto schemas = build_input_field_schemas(contract.specification, summary, true);
  for (std::size_t input = 0; input < contract.inputs.size(); ++input) {
    const InputTypes& types = contract.inputs[input];
    out += "input " + types.name + ": " + typed_fields(types.types);
    if (contract.odm_flags[input]) out += " odm";
    if (const auto& schema = contract.producer_schemas[input]) {
      out += " producer " + schema->domain;
    }
    // The field schemas may be absent as a whole; then the input lines are still written, just
    // without their "fields" part.
    if (schemas) out += " fields " + schema_text((*schemas)[input]);
    out += '\n';
  }
  out += "require_match: " + texts_json(contract.require_match_inputs) + '\n';
  out += "columns: " + texts_json(contract.columns) + '\n';
  out += "keys:";
  for (const std::uint64_t position : contract.key_positions) out += " " + std::to_string(position);
  out += '\n';
  out += "output: " + contract.output_path + " " + texts_json(contract.output_columns);
  // Order terms stay on the output line, and both directions are spelled out, for example " order
  // AGE desc missing last", so a default is visible too.
  for (const ContractOrderTerm& term : contract.order_by) {
    out += std::string(" order ") + term.column + (term.descending ? " desc" : " asc") +
           (term.missing_first ? " missing first" : " missing last");
  }
  if (contract.decimals) out += " decimals " + *contract.decimals;
  if (contract.report) out += " report " + *contract.report;
  out += '\n';
  out += "dataset: " + verification_set_json(contract.root_verifications) + '\n';
  for (std::size_t column = 0; column < contract.column_verifications.size(); ++column) {
    out += "column " + contract.columns.at(column) + ": " +
           verification_set_json(contract.column_verifications[column]) + '\n';
  }
  out += "intermediates:";
  for (const IntermediatePlan& plan : contract.intermediate_order.plans) out += " " + plan.id;
  out += '\n';
  out += "project calls:";
  // Each call is shown as the path of its node in the specification, an arrow and the number of
  // the function it is bound to.
  for (const BoundProjectCall& call : contract.project_calls) {
    out += " " + render_node_spec_path(contract.specification.tree, call.node) + "->" +
           std::to_string(call.function);
  }
  out += '\n';
  out += std::string("row analysis: ") + (contract.row_analysis ? "present" : "none") + '\n';
  out += "row sources:";
  for (const ContractRowSource& source : contract_row_sources(contract)) {
    out += " " + source.name + "=" + source.value;
  }
  out += '\n';
  out += "row diagnostics:\n" + diagnostic_lines(contract.row_diagnostics);
  out += "open-type row diagnostics:\n" + diagnostic_lines(contract.open_type_row_diagnostics);
  out += "specification diagnostics:\n" + diagnostic_lines(specification_diagnostics(contract));
  return out;
}

// Failure and success both come back as text, so a golden test can cover either one without
// handling the error itself.
std::string producer_contract_report(std::string_view yaml,
                                     std::span<const OfferedProducer> producers,
                                     const ContractProject* project) {
  auto built = build_contract_from_text(yaml, producers, project);
  if (!built) return contract_failure_text(built.error());
  return contract_summary_text(*built);
}

}  // namespace quelt::testing
