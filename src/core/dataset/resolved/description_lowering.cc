#include "core/dataset/resolved/description_lowering.h"

#include "core/dataset/resolved/description_lowering_internal.h"
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/calls/mapping_call.h"
#include "core/calls/resolved_call.h"
#include "core/calls/temporal_options.h"
#include "core/column_table/metadata_coordinate.h"
#include "core/dataset/columnar/evaluator/kernel_operation.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/derivation_nodes.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/description_intermediates.h"
#include "core/dataset/resolved/description_verifications.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/refusal_placement.h"
#include "core/dataset/resolved/template_drivers.h"
#include "core/expression/bound_expression.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/result.h"
#include "core/specification/aggregates/bound_aggregate.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/builtin_call_binding.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/flag_binding.h"
#include "core/specification/binder/odm_item_binding.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/intermediate_derivations/derivation_binding.h"
#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/intermediates/range_lookup.h"
#include "core/specification/pairs/bound_pair.h"
#include "core/specification/pairs/pair_expressions.h"
#include "core/specification/row_analysis/dataset_description.h"
#include "core/specification/row_analysis/specification_names.h"
#include "core/specification/windows/window_binding.h"

namespace quelt::resolved::description_lowering {

namespace {

// The input whose records drive a template's rows: the base input (the
// input of the base columns) for the templates over the base records, the
// named input otherwise; none when it cannot be told.
std::optional<std::size_t> driving_input(const rows::DatasetDescription& description,
                                         const rows::DriverPart& driver) {
  if (const auto* input = std::get_if<rows::driver_part::Input>(&driver)) {
    if (input->input_number == 0) return std::nullopt;
    return input->input_number - 1;
  }
  if (const auto* source = std::get_if<rows::driver_part::Source>(&driver)) {
    if (source->source >= description.bound_sources.size()) return std::nullopt;
    const binder::BoundSource& entry = description.bound_sources[source->source];
    if (entry.base == binder::SourceBase::Named) {
      return driving_intermediate_input(description, source->source);
    }
    if (entry.base != binder::SourceBase::Input) return std::nullopt;
    return entry.input_index;
  }
  return base_input_index(description);
}

// The declared source of the pair relation whose records drive a
// template's rows; none for any other driver.
std::optional<std::size_t> driving_pair(const rows::DatasetDescription& description,
                                        const rows::DriverPart& driver) {
  const auto* source = std::get_if<rows::driver_part::Source>(&driver);
  if (source == nullptr || source->source >= description.bound_sources.size() ||
      description.bound_sources[source->source].base != binder::SourceBase::Record) {
    return std::nullopt;
  }
  return source->source;
}

// The name a template's derivations read its driving record's fields by:
// the driving intermediate's or pair relation's id, else the driving
// input's name.
std::string_view driving_dataset(const rows::DatasetDescription& description,
                                 const rows::DriverPart& driver,
                                 std::optional<std::size_t> driver_input) {
  if (const auto* source = std::get_if<rows::driver_part::Source>(&driver)) {
    if (source->source < description.bound_sources.size()) {
      const binder::BoundSource& entry = description.bound_sources[source->source];
      if (entry.base == binder::SourceBase::Named && entry.lookup.has_value()) {
        return entry.lookup->id;
      }
      if (entry.base == binder::SourceBase::Record) return entry.name;
    }
  }
  if (!driver_input.has_value() || *driver_input >= description.input_columns.size()) return {};
  return description.input_columns[*driver_input].name;
}

// The position of the derivation's declared substitute among the
// declaration's unconvertible entries, entered once per handler name (a
// column's substitute serves every template that takes its derivation).
std::optional<std::uint64_t> declared_substitute_entry(
    const rows::BoundTemplateDerivation& bound, analysed::AnalyzedDeclaration& declaration) {
  if (!bound.unconvertible) return std::nullopt;
  std::vector<analysed::UnconvertibleEntry>& entries = declaration.unconvertible_entries;
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) {
    return entry.handler_name == bound.unconvertible->path;
  });
  if (found != entries.end()) return static_cast<std::uint64_t>(found - entries.begin());
  entries.push_back(analysed::UnconvertibleEntry{bound.unconvertible->path,
                                                 bound.unconvertible->value});
  return entries.size() - 1;
}

// Whether a template's rows are the base input's, the region's own source.
bool drives_own_source(const rows::DriverPart& driver) {
  return std::holds_alternative<rows::driver_part::BaseInput>(driver) ||
         std::holds_alternative<rows::driver_part::GroupedBaseInput>(driver) ||
         std::holds_alternative<rows::driver_part::Implicit>(driver);
}

// The coordinates below the study that a grouped template's keys name, in
// canonical order; none when the template does not group its rows on
// such coordinates alone.
std::optional<std::vector<std::uint64_t>> grouped_odm_coordinates(
    const rows::DatasetDescription& description, const rows::DriverPart& driver) {
  const rows::driver_part::GroupedBaseInput* grouped =
      std::get_if<rows::driver_part::GroupedBaseInput>(&driver);
  std::span<const binder::ColumnEntry> columns = description.base_columns;
  const auto grouping_of = [&](const rows::driver_part::Grouping& grouping,
                               std::size_t input_number) {
    grouped = std::get_if<rows::driver_part::GroupedBaseInput>(&grouping);
    if (input_number == 0 || input_number > description.input_columns.size()) {
      grouped = nullptr;
    } else {
      columns = description.input_columns[input_number - 1].columns;
    }
  };
  if (const auto* input = std::get_if<rows::driver_part::Input>(&driver)) {
    grouping_of(input->grouping, input->input_number);
  } else if (const auto* source = std::get_if<rows::driver_part::Source>(&driver)) {
    grouping_of(source->grouping, source->input_number);
  }
  if (grouped == nullptr || grouped->key_columns.empty()) return std::nullopt;
  std::vector<std::uint64_t> coordinates;
  for (const std::size_t column : grouped->key_columns) {
    if (column >= columns.size()) return std::nullopt;
    const std::optional<MetadataCoordinate> coordinate = coordinate_of_name(columns[column].name);
    if (!coordinate || *coordinate < MetadataCoordinate::SubjectKey ||
        *coordinate > MetadataCoordinate::ItemGroupRepeatKey) {
      return std::nullopt;
    }
    coordinates.push_back(static_cast<std::uint64_t>(*coordinate));
  }
  std::sort(coordinates.begin(), coordinates.end());
  coordinates.erase(std::unique(coordinates.begin(), coordinates.end()), coordinates.end());
  return coordinates;
}

std::expected<analysed::TemplateDerivation, ResolutionError> lower_template_derivation(
    const rows::DatasetDescription& description, std::span<const std::uint8_t> column_kinds,
    SharedDictionaries& dictionaries, const rows::BoundTemplateDerivation& bound,
    std::optional<std::size_t> driver_input, std::string_view driver_dataset,
    std::optional<std::size_t> driver_pair, analysed::AnalyzedDeclaration& declaration,
    std::shared_ptr<const std::vector<analysed::OdmTemplateScope>> odm_scopes = nullptr,
    std::optional<std::size_t> odm_template = std::nullopt, bool own_source_rows = false) {
  if (bound.position >= description.catalogued_names.size()) {
    return std::unexpected(
        placed_at(unsupported_at("column outside the output", bound.position), bound.path));
  }
  std::optional<ColumnType> column_type;
  if (bound.position < column_kinds.size() && column_kinds[bound.position] <= 4) {
    column_type = static_cast<ColumnType>(column_kinds[bound.position]);
  }
  TreeScope tree{bound.derivation, &dictionaries, bound.position,
                 description.catalogued_names[bound.position], column_type, driver_input,
                 false, driver_dataset, &declaration};
  tree.driver_pair = driver_pair;
  tree.odm_template_scopes = std::move(odm_scopes);
  tree.odm_template = odm_template;
  tree.own_source_rows = own_source_rows;
  QUELT_ASSIGN_OR_RETURN(analysed::NodeRef expression, lower_tree(tree, description, bound.path));
  return analysed::TemplateDerivation{std::move(expression), bound.position,
                                      description.catalogued_names[bound.position],
                                      declared_substitute_entry(bound, declaration)};
}

std::vector<analysed::Field> fields_of(std::span<const binder::ColumnEntry> columns) {
  std::vector<analysed::Field> fields;
  fields.reserve(columns.size());
  for (const binder::ColumnEntry& column : columns) {
    fields.push_back(analysed::Field{column.name, analysed::column_type_of_kind(column.kind)});
  }
  return fields;
}

std::vector<analysed::Reference> operand_references(std::span<const std::size_t> positions) {
  std::vector<analysed::Reference> references;
  for (const std::size_t position : positions) {
    references.push_back(analysed::Reference{analysed::Reference::Tag::Operand, position, 0, nullptr});
  }
  return references;
}

// The template's form, source and grouping from its driver: an input (or a
// declared source that is an input) drives as that input, numbered from 1
// after the own source; a named intermediate drives as itself, over the
// source of the input whose records it reads.
ResolutionStatus set_driver(const rows::DatasetDescription& description,
                            const rows::DriverPart& driver, std::uint64_t row_position,
                            analysed::BoundRowTemplate& row,
                            analysed::AnalyzedDeclaration& declaration) {
  const auto driver_record = [](const rows::driver_part::Grouping& grouping) {
    auto record = std::make_shared<analysed::DriverRecord>();
    if (const auto* grouped = std::get_if<rows::driver_part::GroupedBaseInput>(&grouping)) {
      record->form = analysed::TemplateForm::Grouped;
      record->grouping.assign(grouped->key_columns.begin(), grouped->key_columns.end());
    }
    return record;
  };
  row.form = std::visit(
      Overloaded{
          [](const rows::driver_part::BaseInput&) { return analysed::TemplateForm::Ungrouped; },
          [](const rows::driver_part::GroupedBaseInput&) {
            return analysed::TemplateForm::Grouped;
          },
          [](const rows::driver_part::Implicit&) { return analysed::TemplateForm::KeyGrain; },
          // A source driver is settled below as an intermediate or an input.
          [](const rows::driver_part::Source&) { return analysed::TemplateForm::Intermediate; },
          [](const rows::driver_part::Input&) { return analysed::TemplateForm::Input; },
      },
      driver);
  if (const auto* grouped = std::get_if<rows::driver_part::GroupedBaseInput>(&driver)) {
    row.grouping.assign(grouped->key_columns.begin(), grouped->key_columns.end());
    row.group_by = operand_references(grouped->key_columns);
  } else if (const auto* source = std::get_if<rows::driver_part::Source>(&driver)) {
    const auto base = source->source < description.bound_sources.size()
                          ? std::optional(description.bound_sources[source->source].base)
                          : std::nullopt;
    // A pair relation drives the template as its records, a named
    // intermediate as its own.
    if (base == binder::SourceBase::Record || base == binder::SourceBase::Named) {
      QUELT_ASSIGN_OR_RETURN(
          const DrivingIntermediate driving,
          base == binder::SourceBase::Record
              ? pair_driving_intermediate(description, source->source, row_position, declaration)
              : driving_intermediate(description, source->source, row_position, declaration));
      row.form = analysed::TemplateForm::Intermediate;
      row.intermediate = driving.intermediate;
      row.source = driving.input_number;
      row.driver = driver_record(source->grouping);
      return {};
    }
    if (source->source >= description.bound_sources.size() ||
        description.bound_sources[source->source].base != binder::SourceBase::Input ||
        source->input_number == 0) {
      return std::unexpected(unsupported_at("source driver outside the plan", row_position));
    }
    row.form = analysed::TemplateForm::Input;
    row.source = source->input_number;
    row.driver = driver_record(source->grouping);
  } else if (const auto* input = std::get_if<rows::driver_part::Input>(&driver)) {
    row.source = input->input_number;
    row.driver = driver_record(input->grouping);
  }
  return {};
}

std::expected<analysed::PredicateRef, ResolutionError> root_filter_predicate(
    const std::shared_ptr<const rows::DatasetDescription>& description) {
  const rows::BoundRootFilter& filter = *description->root_filter;
  QUELT_CHECK(filter.expression != nullptr, "a bound root filter holds its expression");
  // The root filter reads the base record before any column exists: its
  // reads are positions among the base input's columns, the operands. The
  // binder keeps them sorted by name; a predicate's references follow its
  // distinct names in first-occurrence order.
  std::vector<analysed::Reference> references;
  references.reserve(filter.expression->identifiers.size());
  for (const std::string& name : filter.expression->identifiers) {
    const auto read = std::find_if(filter.operands.begin(), filter.operands.end(),
                                   [&](const binder::BoundRead& entry) { return entry.name == name; });
    QUELT_CHECK(read != filter.operands.end(), "a bound root filter reads every name it names");
    QUELT_CHECK(read->kind == binder::ReadKind::DeclaredColumn,
                "a root filter reads base input columns");
    references.push_back(analysed::Reference{analysed::Reference::Tag::Operand, read->target, 0, nullptr});
  }
  return make_predicate(filter.expression, "filter", std::move(references));
}

// The declared input a filter's source column reads when that input is not
// the one driving the template; none otherwise.
std::optional<std::size_t> joined_filter_input(const rows::DatasetDescription& description,
                                               const binder::BoundDerivation& binding,
                                               std::optional<std::size_t> driver_input) {
  const auto* column = std::get_if<binder::bound::SourceColumn>(&binding);
  if (column == nullptr || column->source >= description.bound_sources.size()) return std::nullopt;
  const binder::BoundSource& source = description.bound_sources[column->source];
  if (source.base != binder::SourceBase::Input || !driver_input ||
      source.input_index == *driver_input) {
    return std::nullopt;
  }
  return source.input_index;
}

// A declared template's filter over the record that drives it and the
// columns the template derived before filtering, the fields of the declared
// lookups it reads, matched to the row, and the fields of other inputs it
// reads through their implicit joins. The references follow the
// condition's distinct names in first-occurrence order, as every
// predicate's do. A name read through a relation of the template has no
// plan form yet and is refused rather than read from the driving record.
std::expected<analysed::PredicateRef, ResolutionError> template_filter_predicate(
    const rows::DatasetDescription& description, const rows::BoundRowTemplate& bound,
    std::uint64_t row_position, std::optional<std::size_t> driver_input,
    std::string_view driver_dataset, analysed::AnalyzedDeclaration& declaration) {
  const rows::BoundRowFilter& filter = *bound.filter;
  QUELT_CHECK(filter.compiled != nullptr, "a bound row filter holds its compiled condition");
  TreeScope tree;
  tree.position = row_position;
  tree.driver_input = driver_input;
  tree.driver_dataset = driver_dataset;
  tree.driver_pair = driving_pair(description, bound.driver);
  tree.lookups = &declaration;
  std::vector<analysed::Reference> references;
  references.reserve(filter.compiled->identifiers.size());
  for (const std::string& name : filter.compiled->identifiers) {
    const auto read = std::find_if(filter.reads.begin(), filter.reads.end(),
                                   [&](const rows::FilterRead& entry) { return entry.name == name; });
    QUELT_CHECK(read != filter.reads.end(), "a bound row filter reads every name of its condition");
    if (const auto* field = std::get_if<rows::filter_read::DriverColumn>(&read->read)) {
      references.push_back(
          analysed::Reference{analysed::Reference::Tag::Operand, field->column, 0, nullptr});
    } else if (const auto* derived = std::get_if<rows::filter_read::Derived>(&read->read)) {
      references.push_back(
          analysed::Reference{analysed::Reference::Tag::Column, derived->position, 0, nullptr});
    } else if (const auto* intermediate = std::get_if<rows::filter_read::Intermediate>(&read->read);
               intermediate != nullptr && intermediate->binding != nullptr &&
               std::holds_alternative<binder::bound::SourceColumn>(*intermediate->binding) &&
               is_declared_lookup(
                   description,
                   std::get<binder::bound::SourceColumn>(*intermediate->binding).source)) {
      const auto& column = std::get<binder::bound::SourceColumn>(*intermediate->binding);
      auto reference = lookup_field_reference(tree, description, column.source, column.column);
      if (!reference) return std::unexpected(placed_at(reference.error(), filter.compiled->spec_path));
      references.push_back(*std::move(reference));
    } else if (const std::optional<std::size_t> input =
                   intermediate != nullptr && intermediate->binding != nullptr
                       ? joined_filter_input(description, *intermediate->binding, driver_input)
                       : std::nullopt) {
      const auto& column = std::get<binder::bound::SourceColumn>(*intermediate->binding);
      std::optional<analysed::Reference> joined =
          input_joined_reference(description, *input, column.column, bound.derivations);
      if (!joined) {
        return std::unexpected(placed_at(
            unsupported_at("row filter read through a join on a key the template does not derive",
                           row_position),
            filter.compiled->spec_path));
      }
      references.push_back(*std::move(joined));
    } else {
      return std::unexpected(placed_at(unsupported_at("row filter read outside the plan", row_position),
                                       filter.compiled->spec_path));
    }
  }
  return make_predicate(filter.compiled, "filter", std::move(references));
}

// The output's declared order: each term's column with its direction and
// where its missing values go.
void lower_output_order(const rows::DatasetDescription& description,
                        analysed::AnalyzedDeclaration& declaration) {
  for (const auto& [column, settings] : description.output_order) {
    declaration.order_terms.push_back(
        analysed::OrderTerm{column, selection_sort_order(settings.descending, settings.nulls)});
  }
}

std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, ResolutionError>
lower_description(std::shared_ptr<const rows::DatasetDescription> description,
                  std::span<const std::uint8_t> column_kinds) {
  QUELT_CHECK(description != nullptr, "a dataset description to lower");
  auto declaration = std::make_shared<analysed::AnalyzedDeclaration>();
  declaration->own_fields = fields_of(description->base_columns);
  declaration->region_fields = declaration->own_fields;
  for (const binder::InputEntry& input : description->input_columns) {
    declaration->inputs.push_back(analysed::Input{input.name, fields_of(input.columns)});
  }
  declaration->column_names = description->catalogued_names;
  const std::size_t kind_count = std::min(column_kinds.size(), description->catalogued_names.size());
  declaration->column_kinds.assign(column_kinds.begin(), column_kinds.begin() + kind_count);
  declaration->keys = description->key_columns;
  for (const binder::InputDeclaration& input : description->input_declarations) {
    if (input.require_match) declaration->require_match_inputs.push_back(input.name);
  }
  std::ranges::sort(declaration->require_match_inputs);
  const auto repeated = std::ranges::unique(declaration->require_match_inputs);
  declaration->require_match_inputs.erase(repeated.begin(), repeated.end());
  lower_output_order(*description, *declaration);
  SharedDictionaries dictionaries;
  QUELT_RETURN_IF_ERROR(lower_pair_relations(*description, dictionaries, *declaration));
  const std::shared_ptr<const std::vector<analysed::OdmTemplateScope>> odm_scopes =
      odm_template_scopes(*description);

  for (std::size_t row_idx = 0; row_idx < description->row_templates.size(); ++row_idx) {
    const rows::BoundRowTemplate& bound = description->row_templates[row_idx];
    analysed::BoundRowTemplate row;
    row.spec_path = bound.path;
    if (ResolutionStatus driven =
            set_driver(*description, bound.driver, row_idx, row, *declaration);
        !driven) {
      return std::unexpected(placed_at(std::move(driven).error(), bound.path));
    }
    const std::optional<std::size_t> driver_input = driving_input(*description, bound.driver);
    const std::string_view driver_dataset = driving_dataset(*description, bound.driver, driver_input);
    if (bound.filter.has_value()) {
      QUELT_ASSIGN_OR_RETURN(row.filter,
                             template_filter_predicate(*description, bound, row_idx,
                                                       driver_input, driver_dataset, *declaration));
    }
    for (const rows::BoundTemplateDerivation& derivation : bound.derivations) {
      QUELT_ASSIGN_OR_RETURN(analysed::TemplateDerivation lowered,
                             lower_template_derivation(*description, column_kinds, dictionaries, derivation,
                                                       driver_input, driver_dataset,
                                                       driving_pair(*description, bound.driver),
                                                       *declaration,
                                                       odm_scopes, row_idx,
                                                       drives_own_source(bound.driver)));
      row.derivations.push_back(std::move(lowered));
    }
    declaration->row_templates.push_back(std::move(row));
  }
  // A declared template is named by its id, the last part of its path; the
  // implicit template has none.
  declaration->template_namings.resize(declaration->row_templates.size());
  for (std::size_t row_idx = 0; row_idx < declaration->row_templates.size(); ++row_idx) {
    constexpr std::string_view kRows = "rows.";
    const std::string& path = declaration->row_templates[row_idx].spec_path;
    if (path.starts_with(kRows)) {
      declaration->template_namings[row_idx] =
          analysed::TemplateNaming{path.substr(kRows.size()), {}};
    }
  }

  // A column derivation is bound once per driver: the templates it serves
  // share the first one's driving input.
  const auto add_column_derivation = [&](const rows::BoundTemplateDerivation& bound,
                                         std::vector<std::uint64_t> templates)
      -> std::expected<void, ResolutionError> {
    std::optional<std::size_t> driver_input;
    std::string_view driver_dataset;
    std::optional<std::size_t> driver_pair;
    bool own_source_rows = false;
    if (!templates.empty() && templates.front() < description->row_templates.size()) {
      const rows::DriverPart& driver = description->row_templates[templates.front()].driver;
      driver_input = driving_input(*description, driver);
      driver_dataset = driving_dataset(*description, driver, driver_input);
      driver_pair = driving_pair(*description, driver);
      own_source_rows = drives_own_source(driver);
    }
    QUELT_ASSIGN_OR_RETURN(analysed::TemplateDerivation lowered,
                           lower_template_derivation(*description, column_kinds, dictionaries,
                                                     bound, driver_input, driver_dataset,
                                                     driver_pair, *declaration, odm_scopes,
                                                     std::nullopt,
                                                     own_source_rows));
    if (lowered.unconvertible) {
      declaration->unconvertible_index.insert_or_assign(lowered.target_name,
                                                        *lowered.unconvertible);
    }
    declaration->column_derivations.push_back(analysed::BoundColumnDerivation{
        std::move(lowered.expression), lowered.target, std::move(lowered.target_name),
        std::move(templates), false, lowered.unconvertible});
    return {};
  };
  for (const rows::BoundColumnDerivation& column : description->column_derivations) {
    QUELT_RETURN_IF_ERROR(add_column_derivation(
        column.derivation, std::vector<std::uint64_t>(column.templates.begin(), column.templates.end())));
  }
  // The implicit template derives the keys; every other column completes
  // over its rows, dependencies first.
  for (const rows::BoundTemplateDerivation& other : description->declarations) {
    if (declaration->row_templates.empty()) {
      return std::unexpected(unsupported_at("template outside the plan", 0));
    }
    QUELT_RETURN_IF_ERROR(add_column_derivation(other, {0}));
  }
  if (description->root_filter.has_value()) {
    if (declaration->row_templates.empty()) {
      return std::unexpected(unsupported_at("template outside the plan", 0));
    }
    QUELT_ASSIGN_OR_RETURN(declaration->row_templates.front().filter,
                           root_filter_predicate(description));
  }

  const std::uint64_t dataset_entry = description->catalogued_names.size();
  const LookupFieldReader read_lookup_field =
      [&](std::size_t source, std::uint64_t field) -> std::expected<analysed::Reference, ResolutionError> {
    return output_row_lookup_field(*description, dictionaries, *declaration, source, field,
                                   dataset_entry);
  };
  QUELT_RETURN_IF_ERROR(lower_description_verifications(description, *declaration, read_lookup_field));
  QUELT_RETURN_IF_ERROR(
      add_verified_lookups(*description, dictionaries, *declaration, dataset_entry));

  // Shares the description's ownership, so that every payload the
  // declaration points into lives as long as it does.
  struct Owned {
    std::shared_ptr<const rows::DatasetDescription> description;
    analysed::AnalyzedDeclaration declaration;
  };
  auto owned = std::make_shared<Owned>(Owned{std::move(description), std::move(*declaration)});
  return std::shared_ptr<const analysed::AnalyzedDeclaration>(owned, &owned->declaration);
}

}  // namespace

// The whole tree, children before parents. Derivations nest as deep as the
// document writes them, so the walk keeps its own stack.
std::expected<analysed::NodeRef, ResolutionError> lower_tree(
    const TreeScope& tree, const rows::DatasetDescription& description, std::string_view label) {
  QUELT_CHECK(tree.root != nullptr, "a bound template derivation holds its tree");
  struct Pending {
    const binder::BoundDerivation* node = nullptr;
    std::string_view label;
    bool expanded = false;
  };
  LoweredNodes lowered;
  std::vector<Pending> stack{Pending{tree.root.get(), label, false}};
  while (!stack.empty()) {
    Pending& top = stack.back();
    if (!top.expanded) {
      top.expanded = true;
      std::vector<Child> children = children_of(*top.node);
      for (auto child = children.rbegin(); child != children.rend(); ++child) {
        stack.push_back(Pending{child->node, child->label, false});
      }
      continue;
    }
    const Pending done = top;
    stack.pop_back();
    const bool root = stack.empty();
    const std::uint64_t target = root ? tree.position : 0;
    auto node = lower_node(tree, description, lowered, *done.node, done.label, target, root);
    // Each node's label is the spec path of what it derives.
    if (!node) return std::unexpected(placed_at(std::move(node).error(), done.label));
    lowered.emplace(done.node, *std::move(node));
  }
  return lowered_child(lowered, tree.root.get());
}

// The ODM scope of every row template: the dataset its rows are read from,
// the coordinates it groups them on (none: each row's own record) and the
// identity's form (2 listed coordinates, 1 the standard record identity).
// None when no template groups its rows on coordinates.
std::shared_ptr<const std::vector<analysed::OdmTemplateScope>> odm_template_scopes(
    const rows::DatasetDescription& description) {
  auto scopes = std::make_shared<std::vector<analysed::OdmTemplateScope>>();
  bool listed = false;
  for (const rows::BoundRowTemplate& row : description.row_templates) {
    analysed::OdmTemplateScope scope;
    const std::optional<std::size_t> input = driving_input(description, row.driver);
    scope.text = std::string(driving_dataset(description, row.driver, input));
    scope.list = grouped_odm_coordinates(description, row.driver);
    scope.number = scope.list ? 2 : 1;
    listed = listed || scope.list.has_value();
    scopes->push_back(std::move(scope));
  }
  if (!listed) return nullptr;
  return scopes;
}

// A field of another input read through the input's implicit join: its
// declared key columns matched to the row's columns of the same names. A
// template's filter (`derived` given) reads them before the template's other
// columns are complete, so the template must derive each of them. None when
// the input declares no key or a key names no column of the row.
std::optional<analysed::Reference> input_joined_reference(
    const rows::DatasetDescription& description, std::size_t input, std::uint64_t field,
    std::optional<std::span<const rows::BoundTemplateDerivation>> derived) {
  if (input >= description.input_columns.size()) return std::nullopt;
  const binder::InputEntry& entry = description.input_columns[input];
  if (field >= entry.columns.size()) return std::nullopt;
  // The last declaration of the name holds, as the binder reads it.
  const auto declared = std::ranges::find(description.input_declarations.rbegin(),
                                          description.input_declarations.rend(), entry.name,
                                          &binder::InputDeclaration::name);
  if (declared == description.input_declarations.rend() || !declared->keys ||
      declared->keys->empty()) {
    return std::nullopt;
  }
  auto join = std::make_shared<analysed::Join>();
  join->source_form = 1;
  join->input = input;
  join->input_name = entry.name;
  join->field = field;
  for (const std::string& key : *declared->keys) {
    const auto column = std::ranges::find(entry.columns, key, &binder::ColumnEntry::name);
    const auto row_field = std::ranges::find(description.catalogued_names, key);
    if (column == entry.columns.end() || row_field == description.catalogued_names.end()) {
      return std::nullopt;
    }
    const auto position = static_cast<std::uint64_t>(row_field - description.catalogued_names.begin());
    if (derived && std::ranges::find(*derived, position,
                                     &rows::BoundTemplateDerivation::position) == derived->end()) {
      return std::nullopt;
    }
    join->key_pairs.emplace_back(static_cast<std::uint64_t>(column - entry.columns.begin()),
                                 position);
  }
  return analysed::Reference{analysed::Reference::Tag::JoinedField, 0, field, std::move(join)};
}

}  // namespace quelt::resolved::description_lowering

namespace quelt::resolved {

std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, ResolutionError>
lower_dataset_description(std::shared_ptr<const rows::DatasetDescription> description,
                          std::span<const std::uint8_t> column_kinds) {
  return description_lowering::lower_description(std::move(description), column_kinds);
}

}  // namespace quelt::resolved
