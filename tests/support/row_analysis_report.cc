/*
 * Takes a specification text through decoding, input schemas, intermediate planning, optional
 * verifications and project calls, and then the row analysis. Each stage needs the results of
 * earlier ones, and a refused stage ends the run with a short text in `refused`. The outcome is
 * either printed as a report, with front-end findings ahead of it, or lowered into a declaration
 * for the plan build. Bound trees point into the decoded specification, so its shared ownership is
 * carried along with the description.
 */
#include "support/row_analysis_report.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/ast/specification.h"
#include "core/dataset/resolved/description_lowering.h"
#include "core/front_end/checks/front_end_checks.h"
#include "core/producer_contract/contract_build.h"
#include "core/producer_contract/input_field_schemas.h"
#include "core/producer_contract/specification_rows.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/project_call_checks.h"
#include "core/specification/checks/verification_set.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "core/specification/row_analysis/specification_names.h"
#include "core/specification_run/specification_binding.h"
#include "core/specification/rows/finding_cause_diagnostics.h"
#include "support/front_end_report.h"

namespace quelt::testing {
namespace {

// The schema of every declared input: the columns the setup gives it by
// name, or its declared `types` when the setup gives none.
std::optional<std::vector<TableSchema>> report_input_schemas(const Specification& specification,
                                                             const RowAnalysisSetup& setup) {
  std::vector<TableSchema> schemas;
  for (const InputDeclaration& input : specification.inputs) {
    std::vector<std::pair<std::string, ColumnType>> columns;
    // This choice covers all inputs at once: as soon as the setup lists one input, declared types
    // are ignored for the others too. Entries repeating a name add their columns together.
    if (setup.inputs.empty()) {
      for (const DeclaredFieldType& field : input.types) {
        columns.emplace_back(field.name.text, static_cast<ColumnType>(field.type));
      }
    } else {
      for (const binder::InputEntry& entry : setup.inputs) {
        if (entry.name != input.name.text) continue;
        for (const binder::ColumnEntry& column : entry.columns) {
          columns.emplace_back(column.name, static_cast<ColumnType>(column.kind));
        }
      }
    }
    auto schema = table_schema_from_columns(columns);
    // One refused schema refuses the whole list, since schemas are matched to inputs by index.
    if (!schema) return std::nullopt;
    schemas.push_back(*std::move(schema));
  }
  return schemas;
}

// The binder services the description keeps point into the specification:
// the description holds both.
struct ReportRecords {
  std::shared_ptr<const Specification> specification;
  std::shared_ptr<const rows::SpecificationNames> names;
};

// Enumerations are printed as their numbers, so renumbering one changes the expected texts of
// tests.
std::string source_summary(const binder::BoundSource& source) {
  std::string text =
      "source " + source.name + " base " + std::to_string(static_cast<int>(source.base)) + ":";
  for (const binder::ColumnEntry& column : source.columns) text += " " + column.name;
  if (!source.lookup) return text;
  const binder::IntermediateLookup& lookup = *source.lookup;
  text += "; lookup " + lookup.id + " keys";
  for (const binder::MatchValueBinding& key : lookup.keys) {
    // A key of form 1 on donor column 2 that reads ADT prints as 1@2<ADT>.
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

RowAnalysis analyze_rows(std::string_view yaml, const RowAnalysisSetup& setup) {
  // The description starts as an internal error, so an early return below leaves a valid error
  // state and needs only to fill `refused`.
  RowAnalysis analysis{std::unexpected(PlanError(plan_error::Internal{})), {}, std::nullopt, {}};
  auto specification = std::make_shared<const Specification>(decode_specification_text(yaml));
  // Stored before the first possible return, because `row_analysis_report` dereferences it even
  // for a refused analysis.
  analysis.specification = specification;
  for (const ColumnDeclaration& column : specification->columns) {
    analysis.column_kinds.push_back(static_cast<std::uint8_t>(column.type));
  }

  std::optional<std::vector<TableSchema>> schemas = report_input_schemas(*specification, setup);
  if (!schemas) {
    analysis.refused = "input schema refused";
    return analysis;
  }
  std::uint64_t base_input = 0;
  for (std::size_t input_idx = 0; input_idx < specification->inputs.size(); ++input_idx) {
    const std::string& name = specification->inputs[input_idx].name.text;
    // With inputs DM and LB and base LB this gives 1. No base, or a base that names no input,
    // leaves 0; among inputs of equal name the last wins.
    if (specification->base && specification->base->text == name) base_input = input_idx;
  }

  auto plans = plan_specification_intermediates(*specification);
  if (!plans) {
    analysis.refused = "intermediates refused";
    return analysis;
  }

  // The entries hold pointers to the sets, so the vector of sets must stay alive and unchanged
  // until the rows are analysed. That is why it is declared outside the block and filled before
  // any address is taken.
  std::vector<VerificationSet> verification_sets;
  std::vector<rows::VerificationEntry> verifications;
  if (setup.compile_verifications) {
    ContractProject project;
    project.codelists = setup.codelists;
    if (setup.submission_inventory) project.dataset_names = *setup.submission_inventory;
    // An inventory that is present but empty still counts as a project; only an absent one,
    // without codelists, passes null.
    const bool in_project = setup.submission_inventory || setup.codelists != nullptr;
    auto sets = run_verification_sets(*specification, in_project ? &project : nullptr);
    if (!sets) {
      analysis.refused = sets.error().reason == SpecificationBindingFailure::Reason::DesignationFindings
                             ? "designation findings"
                             : "verifications refused";
      // Each finding goes on its own line below the reason, so a test can compare the causes as
      // well as the refusal.
      for (const Diagnostic& finding : sets.error().findings) {
        *analysis.refused += "\n" + diagnostic_summary_json(finding);
      }
      return analysis;
    }
    verification_sets = *std::move(sets);
    for (const VerificationSet& set : verification_sets) {
      verifications.push_back(rows::VerificationEntry{&set, {}});
    }
  }

  SpecificationRowInputs inputs{*schemas, base_input, verifications, {}, {}};
  // The call table is read while the rows are bound; the services keep
  // what they need of it.
  std::optional<binder::CheckedProjectCalls> calls;
  // Declared out here because `inputs` keeps a pointer to the table, which must outlive the block
  // that fills it.
  std::optional<rows::ProjectCallTable> call_table;
  if (!setup.functions.empty()) {
    auto checked = binder::check_project_function_calls(
        *specification, binder::ProjectFunctions{setup.functions, std::nullopt, false});
    // Two outcomes are refused alike: an error from the check, and a result that holds something
    // other than checked calls.
    if (!checked || !std::holds_alternative<binder::CheckedProjectCalls>(*checked)) {
      analysis.refused = "project calls refused";
      return analysis;
    }
    calls = std::get<binder::CheckedProjectCalls>(*std::move(checked));
    call_table = rows::ProjectCallTable{setup.functions, calls->calls_by_node,
                                        calls->functions_by_node};
    inputs.project_calls = &*call_table;
  }
  analysis.description = analyze_specification_rows(*specification, *plans, inputs);
  if (analysis.description && analysis.description->external_records != nullptr) {
    // The old names pointer is copied into the records before the member is overwritten, so the
    // names stay alive.
    auto records = std::make_shared<const ReportRecords>(
        ReportRecords{specification, analysis.description->external_records});
    // The aliasing constructor makes a pointer that reads as the names but owns the whole record,
    // so whoever holds the description's names also keeps the specification alive.
    analysis.description->external_records =
        std::shared_ptr<const rows::SpecificationNames>(records, records->names.get());
  }
  return analysis;
}

std::string row_description_summary(const Specification& specification,
                                    const rows::DatasetDescription& description) {
  // Positions are not range-checked, so the specification must be the one the description was made
  // from.
  const auto name = [&](std::size_t position) {
    return specification.columns[position].name.text;
  };
  std::string text;
  for (const rows::BoundRowTemplate& bound : description.row_templates) {
    text += "template form " + std::to_string(rows::driver_form(bound.driver)) + ":";
    for (const rows::BoundTemplateDerivation& derivation : bound.derivations) {
      text.append(" ").append(name(derivation.position)).append("=").append(binder::debug_text(*derivation.derivation));
    }
    text += "\n";
  }
  for (const rows::BoundColumnDerivation& column : description.column_derivations) {
    // Only the number of templates is printed, not which ones: a derivation for templates 0 and 2
    // shows as 2 templates.
    text += "column " + name(column.derivation.position) + " for " +
            std::to_string(column.templates.size()) + " templates: " +
            binder::debug_text(*column.derivation.derivation) + "\n";
  }
  for (const rows::BoundTemplateDerivation& declaration : description.declarations) {
    text += "declaration " + name(declaration.position) + "=" +
            binder::debug_text(*declaration.derivation) + "\n";
  }
  if (!description.output_order.empty()) {
    text += "output order:";
    for (const auto& [position, settings] : description.output_order) {
      text += " " + name(position) + (settings.descending ? " desc" : " asc");
    }
    text += "\n";
  }
  if (description.root_filter) {
    text += "root filter:";
    for (const binder::BoundRead& read : description.root_filter->operands) text += " " + read.name;
    text += "\n";
  }
  return text;
}

std::string rows_entry_summary(const Specification& specification,
                               const rows::DatasetDescription& description) {
  std::string text = row_description_summary(specification, description);
  // The sources of the declared inputs come first and are skipped: with two inputs, printing
  // starts at index 2, the first intermediate.
  for (std::size_t source_idx = specification.inputs.size();
       source_idx < description.bound_sources.size(); ++source_idx) {
    text += source_summary(description.bound_sources[source_idx]) + "\n";
  }
  return text;
}

std::string row_analysis_report(std::string_view yaml, const RowAnalysisSetup& setup) {
  const RowAnalysis analysis = analyze_rows(yaml, setup);
  // What the front-end checks find comes first; the analysis runs all the
  // same, so that one report shows both.
  std::string text;
  for (const Diagnostic& diagnostic : run_front_end_checks(*analysis.specification)) {
    text += "front end " + diagnostic_summary_json(diagnostic) + "\n";
  }
  // Tested before the description, because a refused analysis also holds the initial internal
  // error and would otherwise print as a plan error.
  if (analysis.refused) return text + *analysis.refused;
  if (analysis.description) {
    text += rows_entry_summary(*analysis.specification, *analysis.description);
    if (analysis.description->external_records == nullptr) text += "no binder records\n";
    return text;
  }
  // Only an invalid specification carries findings; any other plan error is printed whole as a
  // record.
  const auto* invalid = std::get_if<plan_error::Invalid>(&analysis.description.error());
  if (invalid == nullptr) return text + "plan error " + record_text(analysis.description.error());
  text += "invalid";
  for (const FindingCause& finding : invalid->findings) {
    // The mark comes on a line of its own, ahead of any diagnostics the same finding yields.
    if (std::holds_alternative<finding_cause::Withheld>(finding)) text += "\n(withheld)";
    for (const Diagnostic& diagnostic : finding_cause_diagnostics(finding)) {
      text.append("\n").append(diagnostic_summary_json(diagnostic));
    }
  }
  return text;
}

// Both stages report failure as text, and the prefix tells which one stopped: the analysis, or the
// lowering of its description.
std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, std::string>
analysed_declaration_of(std::string_view yaml, const RowAnalysisSetup& setup) {
  RowAnalysis analysis = analyze_rows(yaml, setup);
  if (analysis.refused) return std::unexpected("analysis failed: " + *analysis.refused);
  if (!analysis.description) {
    return std::unexpected("analysis failed: " + record_text(analysis.description.error()));
  }
  auto declaration = resolved::lower_dataset_description(
      std::make_shared<const rows::DatasetDescription>(std::move(*analysis.description)),
      analysis.column_kinds);
  if (!declaration) return std::unexpected("lowering refused: " + record_text(declaration.error()));
  return std::move(*declaration);
}

}  // namespace quelt::testing
