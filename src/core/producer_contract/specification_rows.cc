/*
 * Analyses the output rows of one derived dataset by gathering what the row analysis needs from a
 * specification, its input schemas and its intermediate plans. analyze_specification_rows builds a
 * name catalog, takes or builds the rows section, fills the binding inputs and hands them to the
 * analysis together with a SpecificationRowSteps object. That object supplies the steps for
 * binding intermediates and checking lookups, and it replaces the catalog once the intermediates'
 * fields are known. Catalog, current row and name services sit in one shared object whose address
 * the services depend on, and a successful description keeps it alive.
 */
#include "core/producer_contract/specification_rows.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/ast/ast_access.h"
#include "core/ast/literal_decoding.h"
#include "core/ast/spec_path.h"
#include "core/ast/specification.h"
#include "core/expression/typing_scope.h"
#include "core/internal_error.h"
#include "core/producer_contract/input_field_schemas.h"
#include "core/producer_contract/row_analysis_entry.h"
#include "core/specification/aggregates/operation_value_kinds.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediate_derivations/intermediate_binding.h"
#include "core/specification/intermediates/binder_key_expressions.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/intermediates/lookup_declarations.h"
#include "core/specification/intermediates/variable_reference.h"
#include "core/specification/name_catalog.h"
#include "core/specification/row_analysis/intermediate_sources.h"
#include "core/specification/row_analysis/row_declaration_analysis.h"
#include "core/specification/row_analysis/specification_names.h"
#include "core/specification/rows/rows_section.h"

namespace quelt {
namespace {

// The binder services with the catalog and current row they answer from,
// owned together so that the description can keep them alive.
struct SpecificationNameTables {
  // Filled by assignment after construction. `names` holds the address of this member, so a later
  // catalog must be assigned into it, not built elsewhere.
  TypingScope catalog;
  std::vector<VariableSource> sources;
  VariableScope current_row;
  // Points at the catalog and current row of this same object, so a copied or moved instance would
  // still refer to the old one. It is declared last because its constructor takes the addresses of
  // the members above.
  rows::SpecificationNames names;

  SpecificationNameTables(const Specification& specification,
                          const rows::ProjectCallTable* project_calls)
      : current_row{catalog, {}, {}, {}},
        names({&specification, &catalog, &current_row, project_calls}) {}
};

// Maps a raw type tag to a binder kind. Tags below kUnknownKind are cast as they are, and anything
// from that value upward becomes kUnknownKind, so no out-of-range kind reaches the binder.
binder::KindIndex input_schema_kind(std::uint8_t type) {
  return type < binder::kUnknownKind ? static_cast<binder::KindIndex>(type) : binder::kUnknownKind;
}

std::vector<binder::InputEntry> schema_inputs(const Specification& specification,
                                              std::span<const TableSchema> schemas) {
  std::vector<binder::InputEntry> inputs;
  inputs.reserve(schemas.size());
  // Pairs schema i with declared input i by position and indexes the specification without a
  // check; the caller has already made sure that both lists have the same length.
  for (std::size_t input_idx = 0; input_idx < schemas.size(); ++input_idx) {
    const TableSchema& schema = schemas[input_idx];
    binder::InputEntry entry{specification.inputs[input_idx].name.text, {}};
    entry.columns.reserve(schema.names.size());
    for (std::size_t column_idx = 0; column_idx < schema.names.size(); ++column_idx) {
      // A schema may carry fewer types than names. With three names and two types, the third
      // column is kept and gets the unknown kind.
      const std::uint8_t type =
          column_idx < schema.types.size() ? schema.types[column_idx] : binder::kUnknownKind;
      entry.columns.push_back(
          binder::ColumnEntry{schema.names[column_idx], input_schema_kind(type)});
    }
    inputs.push_back(std::move(entry));
  }
  return inputs;
}

// Builds two parallel lists, names and records, in declaration order. The base is stored as an
// index into them, so the order must not change here, unlike in row_catalog, which puts the base
// first.
binder::ColumnKindTable input_column_kinds(std::span<const binder::InputEntry> inputs,
                                           std::uint64_t base_input) {
  binder::ColumnKindTable table;
  for (const binder::InputEntry& input : inputs) {
    binder::DatasetColumnKinds record;
    for (const binder::ColumnEntry& column : input.columns) {
      record.columns.push_back(column.name);
      record.kinds.push_back(column.kind);
      record.readable.push_back(true);
    }
    table.names.push_back(input.name);
    table.records.push_back(std::move(record));
  }
  table.base = static_cast<std::size_t>(base_input);
  return table;
}

// The catalog of the current row: the catalogued names, then the base
// input's fields, every other input's, and the fields of every bound
// intermediate.
std::expected<TypingScope, PlanError> row_catalog(const Specification& specification,
                                                  std::span<const binder::InputEntry> inputs,
                                                  std::uint64_t base_input,
                                                  std::span<const BoundIntermediate> bound) {
  std::vector<CatalogName> outputs;
  outputs.reserve(specification.columns.size());
  for (const ColumnDeclaration& column : specification.columns) {
    outputs.push_back(CatalogName{column.name.text, static_cast<std::uint8_t>(column.type)});
  }
  std::vector<CatalogDataset> datasets;
  const auto add_input = [&](const binder::InputEntry& input) {
    CatalogDataset dataset{input.name, {}};
    for (const binder::ColumnEntry& column : input.columns) {
      dataset.fields.push_back(CatalogName{column.name, column.kind});
    }
    datasets.push_back(std::move(dataset));
  };
  // The base input goes first and the loop then skips it, so it is not entered twice. With three
  // inputs and base 1, the datasets are added in the order 1, 0, 2.
  add_input(inputs[base_input]);
  for (std::size_t input_idx = 0; input_idx < inputs.size(); ++input_idx) {
    if (input_idx != base_input) add_input(inputs[input_idx]);
  }
  for (const BoundIntermediate& intermediate : bound) {
    // A failed intermediate is left out of the catalog, so its fields are not offered to the rows.
    if (intermediate.is_failed()) continue;
    CatalogDataset dataset{intermediate.id(), {}};
    for (const IntermediateField& field : intermediate.fields()) {
      dataset.fields.push_back(CatalogName{field.name, field.type});
    }
    datasets.push_back(std::move(dataset));
  }
  std::expected<TypingScope, CatalogErrorKind> catalog = index_key_names(outputs, datasets);
  // The catalog error kind is wrapped as a plan error, so callers deal with a single error type.
  if (!catalog) return std::unexpected(PlanError(plan_error::Catalog{catalog.error()}));
  return *std::move(catalog);
}

// The binding of the named intermediates and the checks of their lookup
// declarations, over the specification's binder services.
class SpecificationRowSteps final : public rows::RowAnalysisSteps {
 public:
  // Stores references and a span, and copies neither inputs nor tables. The specification, plans,
  // input entries and tables must all outlive this object.
  SpecificationRowSteps(const Specification& specification, const IntermediatePlans& plans,
                        std::span<const binder::InputEntry> inputs, std::uint64_t base_input,
                        SpecificationNameTables& tables)
      : specification_(specification),
        plans_(plans),
        inputs_(inputs),
        base_input_(base_input),
        tables_(tables),
        keys_(specification.tree, tables.names) {}

  // Works in two stages: it binds the plans against the input schemas and the declared columns,
  // then rebuilds the catalog so that it also holds the fields of the intermediates just bound.
  // Findings go into the caller's list, while a plan error ends the step.
  std::expected<rows::RowIntermediates, PlanError> bind_intermediates(
      const std::optional<std::vector<std::size_t>>& common_derivations,
      std::vector<FindingCause>& findings) override {
    std::vector<LookupInputSchema> schemas;
    schemas.reserve(inputs_.size());
    for (const binder::InputEntry& input : inputs_) {
      LookupInputSchema schema{input.name, {}, {}, true};
      for (const binder::ColumnEntry& column : input.columns) {
        schema.fields.push_back(IntermediateField{column.name, column.kind});
      }
      // Marks each column as present, one flag per field, so this must follow the loop that fills
      // the fields.
      schema.present.assign(schema.fields.size(), true);
      schemas.push_back(std::move(schema));
    }
    std::vector<IntermediateField> declared;
    declared.reserve(specification_.columns.size());
    for (const ColumnDeclaration& column : specification_.columns) {
      declared.push_back(
          IntermediateField{column.name.text, static_cast<std::uint8_t>(column.type)});
    }
    // An intermediate over SELF reads the names every row template derives.
    std::optional<std::vector<std::uint64_t>> readable_self;
    // No common derivations and an empty list are different cases: the first passes a null pointer
    // to the binding below, the second a pointer to an empty list.
    if (common_derivations) {
      readable_self.emplace(common_derivations->begin(), common_derivations->end());
    }
    const IntermediateBindingContext context{specification_.tree, operations_,
                                             specification_.intermediates, keys_, tables_.names};
    // The qualification is needed because this member function has the same name and would hide
    // the free function.
    std::expected<BoundIntermediates, PlanError> bound = quelt::bind_intermediates(
        plans_,
        IntermediateBindingInputs{schemas, base_input_, declared,
                                  readable_self ? &*readable_self : nullptr},
        context, findings);
    if (!bound) return std::unexpected(std::move(bound.error()));
    // Kept in a member so that the bound intermediates live as long as this object, not just for
    // this call.
    bound_ = *std::move(bound);

    // The rows read the intermediates' fields through the catalog.
    std::expected<TypingScope, PlanError> catalog =
        row_catalog(specification_, inputs_, base_input_, bound_.bound);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    // Assigned in place: the name services hold this catalog's address, so they see the
    // intermediates' fields from here on without being rebuilt.
    tables_.catalog = *std::move(catalog);

    return rows::RowIntermediates{
        std::vector<binder::InputEntry>(inputs_.begin(), inputs_.end()),
        rows::intermediate_bound_sources(inputs_, plans_.plans, bound_.bound), bound_.withheld,
        bound_.bound, plans_.plans};
  }

  // Repeats the check on the whole specification and ignores the intermediates passed in. Any
  // diagnostic turns into an Invalid plan error that carries all of them; otherwise the result is
  // an empty list.
  std::expected<std::vector<binder::BoundDerivation>, PlanError> check_lookup_declarations(
      const rows::RowIntermediates&) override {
    // The declarations were checked when the intermediates were planned;
    // a finding here means the plans were made for another specification.
    std::vector<Diagnostic> diagnostics = quelt::check_lookup_declarations(specification_);
    if (!diagnostics.empty()) {
      std::vector<FindingCause> findings;
      for (Diagnostic& diagnostic : diagnostics) {
        findings.push_back(finding_cause::Lookup{LookupFinding{std::move(diagnostic)}});
      }
      return std::unexpected(PlanError(plan_error::Invalid{std::move(findings)}));
    }
    // The lookups read the bound sources' columns through their match
    // values, which the row checks read from the bound sources themselves.
    return std::vector<binder::BoundDerivation>{};
  }

 private:
  const Specification& specification_;
  const IntermediatePlans& plans_;
  std::span<const binder::InputEntry> inputs_;
  std::uint64_t base_input_ = 0;
  SpecificationNameTables& tables_;
  OperationValueKinds operations_;
  BinderKeyExpressions keys_;
  // Default-constructed until bind_intermediates succeeds in binding, and replaced as a whole by
  // each later successful binding.
  BoundIntermediates bound_;
};

}  // namespace

rows::ImplicitRowTemplate implicit_row_template(const Specification& specification) {
  rows::ImplicitRowTemplate implicit;
  implicit.entries.reserve(specification.columns.size());
  for (const ColumnDeclaration& column : specification.columns) {
    rows::DerivationEntry entry;
    // A column without derivation still adds a default entry below, so that entry i belongs to
    // column i.
    if (column.derivation) {
      entry.path = render_spec_path(specification.paths(), column.derivation->location.path);
      entry.expression = column.derivation->node;
      auto substitute =
          optional_node_literal(specification.tree, column.derivation->unconvertible);
      QUELT_CHECK(substitute.has_value(), "a checked column's substitute is a literal");
      entry.unconvertible = *std::move(substitute);
    }
    implicit.entries.push_back(std::move(entry));
  }
  // The flag records that a filter was declared, separately from the filter itself.
  if (specification.filter) {
    implicit.filter_declared = true;
    implicit.filter = *specification.filter;
  }
  return implicit;
}

OutputDeclarationFields specification_output_fields(const Specification& specification) {
  OutputDeclarationFields fields;
  for (const ColumnDeclaration& column : specification.columns) {
    fields.declared_columns.push_back(column.name.text);
  }
  fields.output_path = specification.output.path.text;
  for (const LocatedText& column : specification.output.columns) {
    fields.output_columns.push_back(column.text);
  }
  for (const OrderTerm& term : specification.output.order_by) {
    // An order term whose node gives no name is kept with a blank one instead of being dropped, so
    // the order terms stay in step with the declaration's order_by list.
    const std::optional<std::string_view> name = node_name_text(specification.tree, term.node);
    fields.order_terms.push_back(OutputOrderTerm{std::string(name.value_or("")),
                                                 OutputOrderSettings{term.descending, term.nulls}});
  }
  for (const std::uint32_t key : specification.key_column_positions()) {
    fields.key_positions.push_back(key);
  }
  return fields;
}

// The order of the steps matters: sizes are checked before anything is indexed, the tables are
// filled before the steps object and the binding refer to them, and the section is built before
// the declared sources are moved away.
std::expected<rows::DatasetDescription, PlanError> analyze_specification_rows(
    const Specification& specification, const IntermediatePlans& plans,
    const SpecificationRowInputs& inputs) {
  // Later code indexes inputs by schema position and reads the base entry unchecked, so both
  // conditions are settled here. With three inputs there must be three schemas and a base of 0 to
  // 2; with no inputs, base 0 already fails.
  if (inputs.schemas.size() != specification.inputs.size() ||
      inputs.base_input >= inputs.schemas.size()) {
    return std::unexpected(PlanError(plan_error::Internal{}));
  }
  const std::vector<binder::InputEntry> input_entries =
      schema_inputs(specification, inputs.schemas);
  // A view into input_entries, which is const and lives to the end of the function, so it stays
  // valid through the analysis.
  const std::string_view base_name = input_entries[inputs.base_input].name;

  // Created on the heap at its final address before being filled, because the name services inside
  // it point at its other members.
  auto tables = std::make_shared<SpecificationNameTables>(specification, inputs.project_calls);
  // A first catalog without intermediates, since none is bound yet. The binding step replaces it
  // with one that includes them.
  std::expected<TypingScope, PlanError> catalog =
      row_catalog(specification, input_entries, inputs.base_input, {});
  if (!catalog) return std::unexpected(std::move(catalog.error()));
  tables->catalog = *std::move(catalog);
  for (const binder::InputEntry& input : input_entries) {
    VariableSource source{input.name, {}};
    for (const binder::ColumnEntry& column : input.columns) {
      source.fields.push_back(VariableField{column.name, column.kind});
    }
    tables->sources.push_back(std::move(source));
  }
  // Set once the loop has pushed the last source, so the current row covers the complete list.
  tables->current_row.sources = tables->sources;

  // A specification without `rows` has no rows section; a rows section
  // handed over belongs to a specification that declares them.
  if (inputs.rows != nullptr && specification.rows.empty()) {
    return std::unexpected(PlanError(plan_error::Internal{}));
  }
  // A local list in both cases: a handed-over record is copied, so moving this list into the
  // binding later leaves the caller's record intact.
  std::vector<binder::DeclaredSource> declared_sources =
      inputs.rows != nullptr ? inputs.rows->declared_sources
                             : specification_declared_sources(specification, plans);
  // Stays default-constructed when a rows section was handed over; the other two cases fill it,
  // either from the columns or from the declared templates.
  rows::RowSection built;
  if (specification.rows.empty()) {
    built = implicit_row_template(specification);
  } else if (inputs.rows == nullptr) {
    std::expected<rows::RowsSection, rows::RowsSectionError> declared =
        rows::build_row_templates(specification, base_name, declared_sources, nullptr);
    // The rows section was built once already when the producer contract
    // checked the specification.
    if (!declared) return std::unexpected(PlanError(plan_error::Internal{}));
    built = *std::move(declared);
  }
  // Binds to one of two existing objects without a copy, so `built` and the handed-over record
  // must both remain unchanged while the analysis runs.
  const rows::RowSection& section = inputs.rows != nullptr ? inputs.rows->section : built;

  rows::RowBindingInputs binding;
  binding.base_name = base_name;
  binding.base_columns = input_entries[inputs.base_input].columns;
  // The move empties the local list, so it has to come after build_row_templates, which reads it.
  binding.context.declared_sources = std::move(declared_sources);
  binding.context.column_kinds = input_column_kinds(input_entries, inputs.base_input);
  for (const InputDeclaration& input : specification.inputs) {
    binder::InputDeclaration declaration{input.name.text, std::nullopt, input.require_match};
    // An input without a key keeps an unset key list, while a declared key sets it even if it
    // names no column, so the binder can tell the two apart.
    if (input.key) {
      declaration.keys.emplace();
      for (const LocatedText& key : *input.key) declaration.keys->push_back(key.text);
    }
    binding.context.input_declarations.push_back(std::move(declaration));
  }
  binding.context.tree = &specification.tree;
  binding.context.services = &tables->names;
  // Depends on whether a call table was supplied at all, not on how many calls it contains.
  binding.context.project_functions = inputs.project_calls != nullptr;
  for (const ColumnDeclaration& column : specification.columns) {
    binding.context.catalogued_names.push_back(column.name.text);
    binding.fields.push_back(
        rows::RowField{column.name.text, static_cast<binder::KindIndex>(column.type)});
  }
  binding.typing = rows::spec_typing_context(specification);
  for (const std::uint32_t key : specification.key_column_positions()) {
    binding.key_columns.push_back(key);
  }
  binding.records = &tables->names;
  const OutputDeclarationFields output = specification_output_fields(specification);
  // Borrowed pointer to the local above, which lives until this function returns and so outlasts
  // the analysis call.
  binding.finish.output = &output;
  binding.finish.verifications.assign(inputs.verifications.begin(), inputs.verifications.end());
  binding.finish.verification_read_names.assign(inputs.verification_read_names.begin(),
                                                inputs.verification_read_names.end());
  binding.finish.names.assign(inputs.names.begin(), inputs.names.end());

  // Created after the tables are filled. It refers to locals of this function, so it must not be
  // kept beyond the call below.
  SpecificationRowSteps steps(specification, plans, input_entries, inputs.base_input, *tables);
  std::expected<rows::DatasetDescription, PlanError> description =
      rows::analyze_row_declarations(section, std::move(binding), steps);
  if (description) {
    // Shares ownership of the whole tables object while pointing at its `names` member. The
    // catalog and current row that the services read therefore stay alive as long as the
    // description holds this pointer. On failure the tables are released when the function
    // returns.
    description->external_records =
        std::shared_ptr<const rows::SpecificationNames>(tables, &tables->names);
  }
  return description;
}

}  // namespace quelt
