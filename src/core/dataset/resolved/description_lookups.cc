// The regions in which a description's lookups and pair relations
// complete their derivations over each donor or pair record.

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

// The declaration of a region that completes a relation's expressions over
// each of a pair's records: the record's `stored` columns (both sides'
// fields, or the left side's alone) are its own source and its first
// columns, each completed from the record; each expression completes a
// column of its own, which the expressions after it read.
std::expected<std::shared_ptr<analysed::AnalyzedDeclaration>, ResolutionError>
pair_record_declaration(const BoundPairRelation& pair, const DerivedRelation& relation,
                        std::uint64_t stored, const rows::DatasetDescription& description,
                        SharedDictionaries& dictionaries, std::uint64_t position) {
  const auto refused = [&](std::string_view what) {
    return std::unexpected(unsupported_at("pair " + pair.id + " " + std::string(what), position));
  };
  if (relation.stored_columns != stored ||
      relation.outputs.size() != stored + relation.expressions.size()) {
    return refused("with derivations outside the plan");
  }
  auto nested = std::make_shared<analysed::AnalyzedDeclaration>();
  for (std::uint64_t column = 0; column < relation.outputs.size(); ++column) {
    const IntermediateField& field = relation.outputs[column];
    // A side field of no known type is held as text in the record.
    const std::uint8_t kind = field.type > 4 && column < stored ? std::uint8_t{0} : field.type;
    if (kind > 4) return refused("with a derived field of no value kind");
    if (column < stored) {
      nested->own_fields.push_back(
          analysed::Field{field.name, analysed::column_type_of_kind(kind)});
    }
    nested->column_names.push_back(field.name);
    nested->column_kinds.push_back(kind);
  }
  nested->row_templates.push_back(analysed::BoundRowTemplate{});
  for (std::uint64_t field = 0; field < stored; ++field) {
    nested->column_derivations.push_back(analysed::BoundColumnDerivation{
        make_node(analysed::NodeKind::SourceFieldRead, nested->column_names[field],
                  analysed::node::SourceFieldRead{field}, field),
        field, nested->column_names[field], {0}, true});
  }
  for (std::size_t index = 0; index < relation.expressions.size(); ++index) {
    const BoundPairExpression& derived = relation.expressions[index];
    if (derived.derivation == nullptr || derived.column != stored + index) {
      return refused("with derivations outside the plan");
    }
    TreeScope scope{derived.derivation, &dictionaries, derived.column,
                    nested->column_names[derived.column],
                    static_cast<ColumnType>(nested->column_kinds[derived.column]),
                    std::nullopt,
                    false,
                    {},
                    nullptr};
    scope.donor_fields = stored;
    scope.donor_table = relation.outputs.size();
    scope.pair_record = true;
    QUELT_ASSIGN_OR_RETURN(analysed::NodeRef expression,
                           lower_tree(scope, description, derived.spec_path));
    nested->column_derivations.push_back(analysed::BoundColumnDerivation{
        std::move(expression), derived.column, nested->column_names[derived.column], {0}, true,
        nested_substitute(relation.substitutes, derived.column, *nested)});
  }
  return nested;
}

// The regions of a pair relation: the one that completes its key
// expressions over each left record before the join, when its key holds
// any, and the one that completes its derivations over each joined record.
std::expected<void, ResolutionError> add_pair_regions(const BoundPairRelation& pair,
                                                      const rows::DatasetDescription& description,
                                                      SharedDictionaries& dictionaries,
                                                      std::uint64_t position,
                                                      analysed::BoundIntermediate& intermediate) {
  const BoundPair& record = *pair.pair;
  if (record.key_relation != nullptr) {
    if (!intermediate.pair_record) {
      return std::unexpected(unsupported_at("pair " + pair.id + " without its record", position));
    }
    QUELT_ASSIGN_OR_RETURN(
        std::shared_ptr<analysed::AnalyzedDeclaration> keys,
        pair_record_declaration(pair, *record.key_relation,
                                intermediate.pair_record->left.fields.size(), description,
                                dictionaries, position));
    intermediate.pair_keys = analysed::NestedDeclaration{std::move(keys), {}, record.slot};
  }
  QUELT_ASSIGN_OR_RETURN(
      std::shared_ptr<analysed::AnalyzedDeclaration> nested,
      pair_record_declaration(pair, *pair.derivations, record.record_columns.size(), description,
                              dictionaries, position));
  intermediate.pair = analysed::NestedDeclaration{std::move(nested), {}, record.slot};
  return {};
}

}  // namespace

// The region that completes a lookup's derived fields over each record of
// its donor: the donor's fields are its own source and its first columns,
// each completed from the record; each derivation completes a column of its
// own, which the derivations after it read. A field of the reading row's
// record that the derivations read is a column after the derived ones,
// which the reading row fills (the region's parent columns).
std::expected<void, ResolutionError> add_lookup_derivations(
    const TreeScope& tree, const rows::DatasetDescription& description, const BoundLookup& lookup,
    analysed::BoundIntermediate& intermediate) {
  const auto refused = [&](std::string_view what) {
    return std::unexpected(
        unsupported_at("lookup " + lookup.id + " " + std::string(what), tree.position));
  };
  const DerivedIntermediatePlan& plan = *lookup.derived;
  const bool self_rows = intermediate.dataset_form == RelationSourceKind::SelfRows;
  if (plan.dataset == nullptr ||
      (!self_rows && intermediate.input >= tree.lookups->inputs.size())) {
    return refused("with derivations outside the plan");
  }
  const DerivedIntermediateDataset& dataset = *plan.dataset;
  if (dataset.field_count > dataset.columns.size() || dataset.field_count < lookup.donor_field_count ||
      dataset.columns.size() - dataset.field_count != plan.current_reads.size()) {
    return refused("with derivations outside the plan");
  }
  auto nested = std::make_shared<analysed::AnalyzedDeclaration>();
  if (self_rows) {
    // The output rows' fields are the declared columns, of their declared
    // kinds.
    for (std::uint64_t field = 0; field < lookup.donor_field_count; ++field) {
      const std::uint8_t code =
          field < dataset.column_codes.size() ? dataset.column_codes[field] : std::uint8_t{5};
      if (code > 4) return refused("over an output column of no value kind");
      nested->own_fields.push_back(
          analysed::Field{dataset.columns[field].name, analysed::column_type_of_kind(code)});
    }
  } else {
    nested->own_fields = tree.lookups->inputs[intermediate.input].fields;
  }
  for (std::uint64_t field = 0; field < dataset.field_count; ++field) {
    const std::uint8_t code =
        field < dataset.column_codes.size() ? dataset.column_codes[field] : std::uint8_t{5};
    if (code > 4) return refused("with a derived field of no value kind");
    nested->column_names.push_back(dataset.columns[field].name);
    nested->column_kinds.push_back(code);
  }
  // The reading row hands in the fields of its own record that the
  // derivations read: the record of the input that drives the row, which
  // the derivations name by that input's slot (0 the base input, 1 plus
  // the position among the other inputs). The row checks have refused a
  // read of any other input's record.
  const std::optional<std::size_t> base = base_input_index(description);
  std::vector<analysed::Reference> current_reads;
  std::vector<std::uint64_t> parent_columns;
  for (std::size_t index = 0; index < plan.current_reads.size(); ++index) {
    const CurrentRowRead& read = plan.current_reads[index];
    std::optional<std::uint64_t> input;
    if (base) input = read.source == 0 ? *base : read.source - 1 < *base ? read.source - 1 : read.source;
    if (!input || input != tree.driver_input || *input >= description.input_columns.size() ||
        read.field >= description.input_columns[*input].columns.size()) {
      return refused("with a derivation reading another record than the row's");
    }
    const binder::KindIndex kind = description.input_columns[*input].columns[read.field].kind;
    if (kind > 4) return refused("with a derivation reading a field of no value kind");
    nested->column_names.push_back(dataset.columns[dataset.field_count + index].name);
    nested->column_kinds.push_back(kind);
    parent_columns.push_back(dataset.field_count + index);
    current_reads.push_back(
        analysed::Reference{analysed::Reference::Tag::Operand, read.field, 0, nullptr});
  }
  nested->row_templates.push_back(analysed::BoundRowTemplate{});
  // A stored field is completed from the record it is read from.
  for (std::uint64_t field = 0; field < lookup.donor_field_count; ++field) {
    nested->column_derivations.push_back(analysed::BoundColumnDerivation{
        make_node(analysed::NodeKind::SourceFieldRead, nested->column_names[field],
                  analysed::node::SourceFieldRead{field}, field),
        field, nested->column_names[field], {0}, true});
  }
  for (const DerivedColumn& derived : dataset.derived) {
    if (derived.derivation == nullptr || derived.position < lookup.donor_field_count ||
        derived.position >= dataset.field_count) {
      return refused("with derivations outside the plan");
    }
    TreeScope scope{derived.derivation, tree.dictionaries, derived.position,
                    nested->column_names[derived.position],
                    static_cast<ColumnType>(nested->column_kinds[derived.position]),
                    std::nullopt,
                    false,
                    {},
                    nullptr};
    scope.donor_fields = lookup.donor_field_count;
    scope.donor_table = dataset.field_count;
    scope.donor_current = plan.current_reads.size();
    if (!dataset.sources.read.empty()) {
      // The other lookups read the inputs the reading region holds.
      if (nested->inputs.empty()) nested->inputs = tree.lookups->inputs;
      scope.lookups = nested.get();
      scope.donor_lookups = &dataset.sources;
    }
    QUELT_ASSIGN_OR_RETURN(analysed::NodeRef expression,
                           lower_tree(scope, description, derived.spec_path));
    nested->column_derivations.push_back(analysed::BoundColumnDerivation{
        std::move(expression), derived.position, nested->column_names[derived.position], {0},
        true, nested_substitute(dataset.substitutes, derived.position, *nested)});
  }
  intermediate.derivations = analysed::IntermediateDerivations{
      std::move(current_reads),
      analysed::NestedDeclaration{std::move(nested), std::move(parent_columns), 0},
      tree.driver_input && tree.driver_input != base
          ? std::optional<std::uint64_t>(*tree.driver_input)
          : std::nullopt};
  return {};
}

// Every declared lookup that verifies its records and that nothing read so
// far: its verifications judge its records whether or not a derivation
// reads them, matched to no row.
ResolutionStatus add_verified_lookups(const rows::DatasetDescription& description,
                                      SharedDictionaries& dictionaries,
                                      analysed::AnalyzedDeclaration& declaration,
                                      std::uint64_t position) {
  if (description.intermediates == nullptr) return {};
  for (std::size_t index = 0; index < description.intermediates->size(); ++index) {
    const BoundLookup* lookup = (*description.intermediates)[index].as_lookup();
    if (lookup == nullptr || lookup->verifications.empty() ||
        std::ranges::find(declaration.intermediates, lookup->id,
                          &analysed::BoundIntermediate::name) != declaration.intermediates.end()) {
      continue;
    }
    const std::size_t source = description.input_columns.size() + index;
    if (!is_declared_lookup(description, source)) {
      return std::unexpected(
          placed_at(unsupported_at("lookup " + lookup->id + " verified outside the plan", position),
                    lookup->spec_path));
    }
    TreeScope tree;
    tree.dictionaries = &dictionaries;
    tree.position = position;
    tree.lookups = &declaration;
    QUELT_RETURN_IF_ERROR(lookup_field_reference(tree, description, source, 0));
  }
  return {};
}

// Every pair relation of the description, in slot order: an intermediate
// of the declaration, and an input after the declared ones that lookups
// over the pair read.
ResolutionStatus lower_pair_relations(const rows::DatasetDescription& description,
                                      SharedDictionaries& dictionaries,
                                      analysed::AnalyzedDeclaration& declaration) {
  if (description.intermediates == nullptr) return {};
  for (const BoundIntermediate& bound : *description.intermediates) {
    const BoundPairRelation* pair = bound.as_pair();
    if (pair == nullptr) continue;
    const std::uint64_t position = declaration.intermediates.size();
    QUELT_ASSIGN_OR_RETURN(analysed::BoundIntermediate intermediate,
                           pair_relation_intermediate(*pair, *description.intermediates, position,
                                                      declaration));
    QUELT_RETURN_IF_ERROR(
        add_pair_regions(*pair, description, dictionaries, position, intermediate));
    declaration.intermediates.push_back(std::move(intermediate));
  }
  return {};
}

}  // namespace quelt::resolved::description_lowering
