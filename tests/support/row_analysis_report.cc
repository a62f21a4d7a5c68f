#include "support/row_analysis_report.h"

#include <memory>
#include <optional>
#include <utility>

#include "core/ast/ast_access.h"
#include "core/ast/spec_path.h"
#include "core/ast/specification.h"
#include "core/dataset/resolved/description_lowering.h"
#include "core/expression/typing_scope.h"
#include "core/internal_error.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/intermediates/variable_reference.h"
#include "core/specification/name_catalog.h"
#include "core/specification/row_analysis/row_declaration_analysis.h"
#include "core/producer_contract/specification_rows.h"
#include "core/specification/row_analysis/specification_names.h"
#include "core/specification/rows/finding_cause_diagnostics.h"
#include "core/specification/rows/rows_section.h"
#include "core/specification/checks/verification_checks.h"
#include "support/fake_binder_services.h"
#include "support/fake_verification_binder.h"
#include "support/front_end_report.h"

namespace quelt::testing {
namespace {

// The intermediates' binding as the setup describes it, over the inputs of
// the binding context.
class SetupSteps : public rows::RowAnalysisSteps {
 public:
  SetupSteps(const RowAnalysisSetup& setup, const binder::DerivationBindingContext& context)
      : setup_(setup), context_(context) {}

  std::expected<rows::RowIntermediates, PlanError> bind_intermediates(
      const std::optional<std::vector<std::size_t>>&, std::vector<FindingCause>& findings) override {
    findings.insert(findings.end(), setup_.intermediate_findings.begin(),
                    setup_.intermediate_findings.end());
    if (setup_.intermediate_error) return std::unexpected(*setup_.intermediate_error);
    return rows::RowIntermediates{context_.inputs, context_.bound_sources, setup_.withheld, {}, {}};
  }
  std::expected<std::vector<binder::BoundDerivation>, PlanError> check_lookup_declarations(
      const rows::RowIntermediates&) override {
    return std::vector<binder::BoundDerivation>{};
  }

 private:
  const RowAnalysisSetup& setup_;
  const binder::DerivationBindingContext& context_;
};


// The binder services of one analysis over its specification: the catalog
// holds the declared columns by bare name and the declared inputs' fields.
// The description shares them, with the specification they point into.
struct AnalysisNames {
  Specification specification;
  TypingScope catalog;
  VariableScope current_row{catalog, {}, {}, {}};
  std::optional<rows::SpecificationNames> names;

  AnalysisNames(Specification decoded, const RowAnalysisSetup& setup)
      : specification(std::move(decoded)) {
    std::vector<CatalogName> outputs;
    for (const ColumnDeclaration& column : specification.columns) {
      outputs.push_back(CatalogName{column.name.text, static_cast<std::uint8_t>(column.type)});
    }
    std::vector<CatalogDataset> datasets;
    for (const binder::InputEntry& input : setup.inputs) {
      CatalogDataset dataset{input.name, {}};
      for (const binder::ColumnEntry& column : input.columns) {
        dataset.fields.push_back(CatalogName{column.name, column.kind});
      }
      datasets.push_back(std::move(dataset));
    }
    auto indexed = index_key_names(outputs, datasets);
    QUELT_CHECK(indexed.has_value(), "a test specification's names index");
    catalog = std::move(*indexed);
    names.emplace(rows::SpecificationNameInputs{&specification, &catalog, &current_row});
  }
};

// Runs the analysis over the decoded specification; `refused` is set when
// the rows section does not build.
std::expected<rows::DatasetDescription, PlanError> analyze_report_rows(
    const std::shared_ptr<AnalysisNames>& analysis_names, const RowAnalysisSetup& setup,
    bool& refused) {
  const Specification& specification = analysis_names->specification;
  BindingContextBuilder builder;
  for (const binder::InputEntry& input : setup.inputs) builder.input(input.name, input.columns);
  binder::DerivationBindingContext shared = builder.row_scope(specification.tree, "shared");
  shared.services = &*analysis_names->names;
  // The inputs' declared keys, which reads through an input's join match on.
  shared.input_declarations = rows::spec_typing_context(specification).inputs;
  const std::string_view base = setup.inputs.front().name;

  std::optional<rows::RowSection> section;
  if (specification.rows.empty()) {
    section = implicit_row_template(specification);
  } else {
    auto declared = rows::build_row_templates(specification, base, {}, nullptr);
    if (!declared) {
      refused = true;
      return std::unexpected(PlanError(plan_error::Internal{}));
    }
    section = std::move(*declared);
  }

  rows::RowBindingInputs inputs;
  inputs.base_name = base;
  inputs.base_columns = setup.inputs.front().columns;
  inputs.context = rows::TemplateContextInputs{shared.declared_sources, {}, {}, shared.column_kinds,
                                               shared.input_declarations, {}, &specification.tree,
                                               shared.services, false};
  for (const ColumnDeclaration& column : specification.columns) {
    inputs.context.catalogued_names.push_back(column.name.text);
    inputs.fields.push_back(
        rows::RowField{column.name.text, static_cast<binder::KindIndex>(column.type)});
  }
  inputs.typing = rows::spec_typing_context(specification);
  for (const std::uint32_t key : specification.key_column_positions()) inputs.key_columns.push_back(key);
  const OutputDeclarationFields output = specification_output_fields(specification);
  inputs.finish.output = &output;
  inputs.records = &*analysis_names->names;

  std::vector<VerificationSet> verification_sets;
  if (setup.compile_verifications) {
    const FakeVerificationBinder binder;
    const std::vector<ColumnListEntry> columns = declared_column_list(specification);
    for (std::size_t position = 0; position < columns.size(); ++position) {
      auto set = check_column_verifications(specification, columns, position, binder);
      if (!set) return std::unexpected(PlanError(plan_error::Internal{}));
      verification_sets.push_back(std::move(*set));
    }
    std::vector<std::string> names;
    for (const ColumnListEntry& column : columns) names.push_back(column.name);
    auto root = check_verifications(specification, names, binder);
    if (!root) return std::unexpected(PlanError(plan_error::Internal{}));
    verification_sets.push_back(std::move(*root));
    for (const VerificationSet& set : verification_sets) {
      inputs.finish.verifications.push_back(rows::VerificationEntry{&set, {}});
    }
  }

  SetupSteps steps(setup, shared);
  auto description = rows::analyze_row_declarations(*section, std::move(inputs), steps);
  if (description) {
    description->external_records =
        std::shared_ptr<const rows::SpecificationNames>(analysis_names, &*analysis_names->names);
  }
  return description;
}

}  // namespace

std::string row_description_summary(const Specification& specification,
                                    const rows::DatasetDescription& description) {
  const auto name = [&](std::size_t position) {
    return specification.columns[position].name.text;
  };
  std::string text;
  for (const rows::BoundRowTemplate& bound : description.row_templates) {
    text += "template form " + std::to_string(rows::driver_form(bound.driver)) + ":";
    for (const rows::BoundTemplateDerivation& derivation : bound.derivations) {
      text += " " + name(derivation.position) + "=" + binder::debug_text(*derivation.derivation);
    }
    text += "\n";
  }
  for (const rows::BoundColumnDerivation& column : description.column_derivations) {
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

std::string row_analysis_report(std::string_view yaml, const RowAnalysisSetup& setup) {
  if (setup.inputs.empty()) return "no inputs";
  auto names = std::make_shared<AnalysisNames>(decode_specification_text(yaml), setup);
  const Specification& specification = names->specification;
  bool refused = false;
  auto description = analyze_report_rows(names, setup, refused);
  if (refused) return "rows section refused";
  if (description) return row_description_summary(specification, *description);
  const auto* invalid = std::get_if<plan_error::Invalid>(&description.error());
  if (invalid == nullptr) return "plan error " + record_text(description.error());
  std::string text = "invalid";
  for (const FindingCause& finding : invalid->findings) {
    if (std::holds_alternative<finding_cause::Withheld>(finding)) text += "\n(withheld)";
    for (const Diagnostic& diagnostic : finding_cause_diagnostics(finding)) {
      text += "\n" + diagnostic_summary_json(diagnostic);
    }
  }
  return text;
}

RowAnalysis analyze_rows(std::string_view yaml, const RowAnalysisSetup& setup) {
  RowAnalysis analysis{std::unexpected(PlanError(plan_error::Internal{})), {}};
  if (setup.inputs.empty()) return analysis;
  auto names = std::make_shared<AnalysisNames>(decode_specification_text(yaml), setup);
  const Specification& specification = names->specification;
  bool refused = false;
  analysis.description = analyze_report_rows(names, setup, refused);
  for (const ColumnDeclaration& column : specification.columns) {
    analysis.column_kinds.push_back(static_cast<std::uint8_t>(column.type));
  }
  return analysis;
}

std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, std::string>
analysed_declaration_of(std::string_view yaml, const RowAnalysisSetup& setup) {
  RowAnalysis analysis = analyze_rows(yaml, setup);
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
