/*
 * Runs specification text through decoding, input schemas, intermediate planning and row analysis,
 * then turns the outcome into plain text that tests can compare. A schema or an intermediate plan
 * that is refused ends the run with a short message of its own. A successful analysis is rendered
 * by the summary functions, a failed one as its error or findings. Some enum values appear as
 * their numbers, so renumbering such an enum changes the reports.
 */
#include "support/specification_rows_report.h"
#include "support/row_analysis_report.h"

#include <utility>
#include <vector>

#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/calls/labelled_entry.h"
#include "core/producer_contract/input_field_schemas.h"
#include "core/producer_contract/specification_rows.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "core/specification/plan_error.h"
#include "core/specification/rows/finding_cause_diagnostics.h"
#include "support/front_end_report.h"
#include "support/intermediate_fakes.h"

namespace quelt::testing {
namespace {

// Puts one source on a single line. The lookup part is added just for a source that has one, and
// the range and required key path follow when set.
std::string source_summary(const binder::BoundSource& source) {
  std::string text =
      "source " + source.name + " base " + std::to_string(static_cast<int>(source.base)) + ":";
  for (const binder::ColumnEntry& column : source.columns) text += " " + column.name;
  if (!source.lookup) return text;
  const binder::IntermediateLookup& lookup = *source.lookup;
  text += "; lookup " + lookup.id + " keys";
  for (const binder::MatchValueBinding& key : lookup.keys) {
    // A key of form 1 with donor column 0 that reads USUBJID prints as " 1@0<USUBJID>".
    text +=
        " " + std::to_string(static_cast<int>(key.form)) + "@" + std::to_string(key.donor_column);
    for (const binder::ValueRead& read : key.reads) text += "<" + read.name + ">";
  }
  if (lookup.range) {
    text += "; range " + std::to_string(static_cast<int>(lookup.range->form)) + " " +
            std::to_string(lookup.range->value);
  }
  if (lookup.key_required_path) text += "; key required at " + *lookup.key_required_path;
  return text;
}

}  // namespace

std::string rows_entry_summary(const Specification& specification,
                               const rows::DatasetDescription& description) {
  std::string text = row_description_summary(specification, description);
  // Bound sources begin with the specification's inputs, so the loop starts past them: with two
  // inputs and three bound sources, index 2 alone is printed.
  for (std::size_t source_idx = specification.inputs.size();
       source_idx < description.bound_sources.size(); ++source_idx) {
    text += source_summary(description.bound_sources[source_idx]) + "\n";
  }
  return text;
}

std::string specification_rows_report(std::string_view yaml) {
  const Specification specification = decode_specification_text(yaml);
  std::vector<std::string> input_names;
  std::vector<TableSchema> schemas;
  std::uint64_t base_input = 0;
  for (std::size_t input_idx = 0; input_idx < specification.inputs.size(); ++input_idx) {
    const InputDeclaration& input = specification.inputs[input_idx];
    input_names.push_back(input.name.text);
    // The base stays at input 0 when the specification names none or the name matches no input.
    if (specification.base && specification.base->text == input.name.text) base_input = input_idx;
    std::vector<std::pair<std::string, ColumnType>> columns;
    for (const DeclaredFieldType& field : input.types) {
      columns.emplace_back(field.name.text, static_cast<ColumnType>(field.type));
    }
    auto schema = table_schema_from_columns(columns);
    if (!schema) return "input schema refused";
    schemas.push_back(*std::move(schema));
  }

  PassingSubtreeServices subtree_services;
  const SubtreeCheckContext subtree = passing_subtree_context(subtree_services, specification);
  std::vector<LabelledEntry> details;
  // The row analysis below takes these plans as an argument, so this step has to come first.
  auto plans = check_intermediate_order(specification, input_names,
                                        IntermediateOrderContext{subtree, nullptr}, details);
  if (!plans) return "intermediates refused";

  const SpecificationRowInputs inputs{schemas, base_input, {}, {}, {}};
  auto description = analyze_specification_rows(specification, *plans, inputs);
  if (description) {
    std::string text = rows_entry_summary(specification, *description);
    if (description->external_records == nullptr) text += "no binder records\n";
    return text;
  }
  // Just the Invalid alternative is unpacked into findings; other errors are printed whole as a
  // record.
  const auto* invalid = std::get_if<plan_error::Invalid>(&description.error());
  if (invalid == nullptr) return "plan error " + record_text(description.error());
  std::string text = "invalid";
  for (const FindingCause& finding : invalid->findings) {
    // A withheld finding gets a marker line, so it shows in the report even if it yields no
    // diagnostics.
    if (std::holds_alternative<finding_cause::Withheld>(finding)) text += "\n(withheld)";
    for (const Diagnostic& diagnostic : finding_cause_diagnostics(finding)) {
      text += "\n" + diagnostic_summary_json(diagnostic);
    }
  }
  return text;
}

}  // namespace quelt::testing
