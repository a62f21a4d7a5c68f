// The references and reads of a derivation tree: the driving record's
// fields, declared lookups' fields, donor records' fields and the fields
// of inputs joined on the row's key.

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

// A read of the donor record by a lookup's derivation: a stored field is an
// operand of the record, an earlier derivation a column of the region that
// completes them.
std::expected<analysed::Reference, ResolutionError> donor_reference(const TreeScope& tree,
                                                                    std::uint64_t position) {
  if (position < *tree.donor_fields) {
    return analysed::Reference{analysed::Reference::Tag::Operand, position, 0, nullptr};
  }
  if (position < tree.donor_table + tree.donor_current) {
    return analysed::Reference{analysed::Reference::Tag::Column, position, 0, nullptr};
  }
  return std::unexpected(
      unsupported_at("lookup derivation read outside its record", tree.position));
}

// A field of another lookup read by a lookup's derivation: the record that
// lookup selects for the donor record, its key matched to the donor
// record's fields and the derivations before. None when `source` names no
// such lookup.
std::optional<std::expected<analysed::Reference, ResolutionError>> donor_lookup_reference(
    const TreeScope& tree, std::uint64_t source, std::uint64_t field) {
  if (tree.donor_lookups == nullptr || tree.lookups == nullptr) return std::nullopt;
  const BoundIntermediate* record = tree.donor_lookups->record_named_as(source);
  if (record == nullptr) return std::nullopt;
  QUELT_ASSIGN_OR_RETURN(const std::uint64_t intermediate,
                         donor_region_lookup(*record, *tree.lookups, tree.position));
  return analysed::Reference{analysed::Reference::Tag::IntermediateField, intermediate, field,
                             nullptr};
}

// The name by which a lookup's key may read fields of the record driving
// the tree (`LB.LBTESTCD`): the base input's, when the base input drives
// the tree; empty otherwise, where a key reads only the row's columns and
// literals.
std::string_view key_record_name(const TreeScope& tree,
                                 const rows::DatasetDescription& description) {
  const std::optional<std::size_t> base = base_input_index(description);
  if (!base || tree.driver_input != base || tree.relation_record || tree.donor_fields) return {};
  return description.input_columns[*base].name;
}

// Whether the lookup reads the records of an input (its own or another
// declared one) and every value it matches a row with is an output column
// or a literal: a completed output row, read by a verification, holds
// nothing else (no driving record, no value handed in for its
// derivations), and the output rows and pair records are no longer at hand.
bool matches_output_rows(const analysed::BoundIntermediate& lookup) {
  if (lookup.dataset_form == RelationSourceKind::SelfRows ||
      lookup.dataset_form == RelationSourceKind::Pair || lookup.pair.has_value() ||
      lookup.pair_record.has_value()) {
    return false;
  }
  const auto column = [](const analysed::Reference& reference) {
    return reference.tag == analysed::Reference::Tag::Column;
  };
  const auto output_term = [](const analysed::MatchTerm& term) {
    return !term.source.has_value() && term.form != analysed::MatchTerm::Form::Expression;
  };
  if (!std::ranges::all_of(lookup.key, output_term)) return false;
  if (lookup.nearest.has_value() && !output_term(lookup.nearest->to)) return false;
  if (lookup.range.has_value() && !column(lookup.range->value)) return false;
  if (lookup.filter.has_value() && !std::ranges::all_of(lookup.filter->current_fields, column)) {
    return false;
  }
  return !lookup.derivations.has_value() ||
         std::ranges::all_of(lookup.derivations->current_reads, column);
}

// The reference of a field a predicate reads through the declared source
// at `source`. The field's position numbers that source's columns, so it is
// an operand in place only where the source is the record the rows are
// evaluated over; a declared lookup's field is read through the lookup's
// record, and a read of any other record is refused rather than read from
// the driving record at the same position.
std::expected<analysed::Reference, ResolutionError> predicate_source_reference(
    const TreeScope& tree, const rows::DatasetDescription& description, std::uint64_t source,
    std::uint64_t field) {
  const analysed::Reference operand{analysed::Reference::Tag::Operand, field, 0, nullptr};
  if (tree.donor_fields) {
    // A lookup's derivation reads its donor record (the first source of its
    // scope), the values the reading row hands in and the records other
    // lookups select for the donor record, as its other reads do.
    if (auto lookup = donor_lookup_reference(tree, source, field)) return *lookup;
    if (source == 0 || tree.pair_record || donor_current_column(tree, field)) return operand;
    return std::unexpected(
        unsupported_at("lookup derivation read outside its record", tree.position));
  }
  if (reads_driving_record(tree, description, source)) return operand;
  if (tree.lookups != nullptr && is_declared_lookup(description, source)) {
    return lookup_field_reference(tree, description, source, field);
  }
  return std::unexpected(
      unsupported_at("predicate read of another dataset outside the plan", tree.position));
}

// A column of another input read through the input's implicit join on its
// key: the join matches the input's key columns to the row's fields.
std::expected<analysed::Reference, ResolutionError> predicate_joined_reference(
    const TreeScope& tree, const rows::DatasetDescription& description,
    const binder::flag_reference::JoinedColumn& joined) {
  // The key pairs name the row's output columns, which neither a lookup's
  // record nor a derive step's related record holds.
  if (tree.donor_fields || tree.relation_record || joined.input >= description.input_columns.size()) {
    return std::unexpected(
        unsupported_at("predicate read of another dataset outside the plan", tree.position));
  }
  auto join = std::make_shared<analysed::Join>();
  join->source_form = 1;
  join->input = joined.input;
  for (const binder::KeyPair& pair : joined.keys) {
    join->key_pairs.emplace_back(pair.input_column, pair.row_field);
  }
  join->input_name = description.input_columns[joined.input].name;
  join->field = joined.column;
  return analysed::Reference{analysed::Reference::Tag::JoinedField, 0, joined.column,
                             std::move(join)};
}

}  // namespace

// Whether a lookup derivation's read names a value of the reading row,
// which every dataset of the derivation's scope lists at the same position.
bool donor_current_column(const TreeScope& tree, std::uint64_t position) {
  return tree.donor_fields && position >= tree.donor_table &&
         position - tree.donor_table < tree.donor_current;
}

// The references of a predicate inside a lookup's derivation, which name
// the donor record's positions as columns or operands alike.
std::expected<std::vector<analysed::Reference>, ResolutionError> donor_references(
    const TreeScope& tree, std::vector<analysed::Reference> references) {
  if (!tree.donor_fields) return references;
  for (analysed::Reference& reference : references) {
    if (reference.tag == analysed::Reference::Tag::IntermediateField) continue;
    if (reference.tag != analysed::Reference::Tag::Column &&
        reference.tag != analysed::Reference::Tag::Operand) {
      return std::unexpected(
          unsupported_at("lookup derivation read outside its record", tree.position));
    }
    QUELT_ASSIGN_OR_RETURN(reference, donor_reference(tree, reference.index));
  }
  return references;
}

// The input of the base columns; none when no input, or more than one,
// holds them.
std::optional<std::size_t> base_input_index(const rows::DatasetDescription& description) {
  if (!description.base_input || *description.base_input >= description.input_columns.size()) {
    return std::nullopt;
  }
  return description.base_input;
}

// The input whose record a range value of the tree's current row reads in
// place: the driving input, or the base input where the rows' driver is
// the base input itself.
std::optional<std::size_t> range_driver_input(const TreeScope& tree,
                                              const rows::DatasetDescription& description) {
  if (tree.relation_record || tree.donor_fields || tree.driver_pair) return std::nullopt;
  return tree.driver_input ? tree.driver_input : base_input_index(description);
}

// Whether a field read through the declared source is a field of the
// record that drives the tree's rows.
bool reads_driving_record(const TreeScope& tree, const rows::DatasetDescription& description,
                          std::uint64_t source) {
  // A derive step reads its own record: a field of the aggregated input,
  // never one of another input or of a lookup joined to the current row.
  if (tree.relation_record) {
    if (is_declared_lookup(description, source)) return false;
    if (!tree.driver_input.has_value()) return true;
  }
  if (tree.driver_pair.has_value()) return source == *tree.driver_pair;
  if (!tree.driver_input.has_value() || source >= description.bound_sources.size()) return false;
  const binder::BoundSource& entry = description.bound_sources[source];
  if (entry.base == binder::SourceBase::Named) {
    // A named intermediate that drives rows holds the input's records as
    // they are.
    return driving_intermediate_input(description, source) == tree.driver_input;
  }
  return entry.base == binder::SourceBase::Input && entry.input_index == *tree.driver_input;
}

analysed::NodeRef make_node(analysed::NodeKind kind, std::string label, analysed::NodePayload payload,
                  std::uint64_t target) {
  auto node = std::make_shared<analysed::BoundNode>(kind, std::move(label), std::move(payload));
  node->target = target;
  return node;
}

// A field of the declared lookup at `source` (the caller has checked that
// it is one): the lookup's record matched to the row, with the lookup's
// derivations added once.
std::expected<analysed::Reference, ResolutionError> lookup_field_reference(
    const TreeScope& tree, const rows::DatasetDescription& description, std::size_t source,
    std::uint64_t field) {
  QUELT_CHECK(tree.lookups != nullptr, "a lookup is read where lookups are taken");
  QUELT_ASSIGN_OR_RETURN(const std::uint64_t intermediate,
                         declared_lookup(description, source, tree.position,
                                         key_record_name(tree, description), *tree.lookups));
  const BoundLookup& lookup = *declared_bound_lookup(description, source);
  analysed::BoundIntermediate& record = tree.lookups->intermediates[intermediate];
  if (lookup.derived != nullptr && !record.derivations.has_value()) {
    QUELT_RETURN_IF_ERROR(add_lookup_derivations(tree, description, lookup, record));
  }
  return analysed::Reference{analysed::Reference::Tag::IntermediateField, intermediate, field,
                             nullptr};
}

// A field of the declared lookup at `source` read by a verification over
// the completed output rows, at `position`.
std::expected<analysed::Reference, ResolutionError> output_row_lookup_field(
    const rows::DatasetDescription& description, SharedDictionaries& dictionaries,
    analysed::AnalyzedDeclaration& declaration, std::size_t source, std::uint64_t field,
    std::uint64_t position) {
  if (!is_declared_lookup(description, source)) {
    return std::unexpected(unsupported_at("verification lookup read outside the plan", position));
  }
  const auto refused = [&] {
    return std::unexpected(unsupported_at(
        "verification read of a lookup matched to more than the output row", position));
  };
  // A lookup the rows read already is matched as they match it.
  const std::string& id = declared_bound_lookup(description, source)->id;
  const auto taken = std::ranges::find(declaration.intermediates, id,
                                       &analysed::BoundIntermediate::name);
  if (taken != declaration.intermediates.end() && !matches_output_rows(*taken)) return refused();
  TreeScope tree;
  tree.dictionaries = &dictionaries;
  tree.position = position;
  tree.lookups = &declaration;
  QUELT_ASSIGN_OR_RETURN(analysed::Reference reference,
                         lookup_field_reference(tree, description, source, field));
  if (!matches_output_rows(declaration.intermediates[reference.index])) return refused();
  return reference;
}

// A field of a declared lookup: the lookup's record matched to the row.
std::expected<analysed::NodeRef, ResolutionError> lookup_field_read(
    const TreeScope& tree, const rows::DatasetDescription& description, std::size_t source,
    std::uint64_t field, std::string label, std::uint64_t target) {
  if (tree.lookups == nullptr || !is_declared_lookup(description, source)) {
    return std::unexpected(unsupported_at("source column read outside the plan", tree.position));
  }
  QUELT_ASSIGN_OR_RETURN(const analysed::Reference reference,
                         lookup_field_reference(tree, description, source, field));
  return make_node(analysed::NodeKind::IntermediateFieldRead, std::move(label),
                   analysed::node::IntermediateField{reference.index, reference.field}, target);
}

// A donor record's field read by a lookup's derivation, as a node.
std::expected<analysed::NodeRef, ResolutionError> donor_read_node(const TreeScope& tree,
                                                                  std::uint64_t position,
                                                                  std::string label,
                                                                  std::uint64_t target) {
  QUELT_ASSIGN_OR_RETURN(const analysed::Reference reference, donor_reference(tree, position));
  if (reference.tag == analysed::Reference::Tag::Operand) {
    return make_node(analysed::NodeKind::SourceFieldRead, std::move(label),
                     analysed::node::SourceFieldRead{position}, target);
  }
  return make_node(analysed::NodeKind::ColumnRead, std::move(label),
                   analysed::node::ColumnRead{position}, target);
}

// The driving record's field a declared-name entry stands for: a dotted
// read of the driver's own field (`DM.AGE` in rows driven by DM) is bound
// as the entry of that dataset field. None for an entry of any other
// dataset, which the driving record does not hold.
std::optional<std::uint64_t> driver_field_of_entry(const TreeScope& tree,
                                                   const rows::DatasetDescription& description,
                                                   std::uint64_t entry) {
  if (tree.driver_dataset.empty() || description.external_records == nullptr) return std::nullopt;
  const auto field = description.external_records->dataset_field_of(entry);
  if (!field || field->first != tree.driver_dataset) return std::nullopt;
  return field->second;
}

// A read of another declared input's field, through the input's implicit
// join on the row's key columns; none when `source` names no declared input
// other than the driving one, or inside a derive step, whose record does not
// hold the row's key columns.
std::optional<analysed::Reference> other_input_join_reference(
    const TreeScope& tree, const rows::DatasetDescription& description, std::size_t source,
    std::uint64_t field) {
  if (tree.relation_record || source >= description.bound_sources.size()) return std::nullopt;
  const binder::BoundSource& entry = description.bound_sources[source];
  if (entry.base != binder::SourceBase::Input || entry.input_index == tree.driver_input) {
    return std::nullopt;
  }
  return input_joined_reference(description, entry.input_index, field, std::nullopt);
}

// The node of a lookup's derivation reading another lookup's field, as
// `donor_lookup_reference` finds it; `label` is taken only when it answers.
std::optional<std::expected<analysed::NodeRef, ResolutionError>> donor_lookup_read(
    const TreeScope& tree, std::uint64_t source, std::uint64_t field, std::string& label,
    std::uint64_t target) {
  std::optional<std::expected<analysed::Reference, ResolutionError>> lookup =
      donor_lookup_reference(tree, source, field);
  if (!lookup) return std::nullopt;
  if (!*lookup) return std::unexpected(std::move(*lookup).error());
  return make_node(analysed::NodeKind::IntermediateFieldRead, std::move(label),
                   analysed::node::IntermediateField{(*lookup)->index, (*lookup)->field}, target);
}

std::expected<analysed::Reference, ResolutionError> read_reference(
    const TreeScope& tree, const rows::DatasetDescription& description, const binder::BoundRead& read) {
  if (tree.donor_fields) {
    // The donor's own dataset is the first source of a derivation's scope.
    if (read.kind == binder::ReadKind::DeclaredColumn) return donor_reference(tree, read.target);
    if (read.kind == binder::ReadKind::SourceColumn) {
      if (auto lookup = donor_lookup_reference(tree, read.target, read.field)) return *lookup;
    }
    if (read.kind == binder::ReadKind::SourceColumn &&
        (read.target == 0 || tree.pair_record || donor_current_column(tree, read.field))) {
      return donor_reference(tree, read.field);
    }
    return std::unexpected(
        unsupported_at("lookup derivation read outside its record", tree.position));
  }
  switch (read.kind) {
    case binder::ReadKind::DeclaredColumn:
      return analysed::Reference{analysed::Reference::Tag::Column, read.target, 0, nullptr};
    case binder::ReadKind::SourceColumn:
      if (!reads_driving_record(tree, description, read.target)) {
        // A field of a declared lookup is read through the lookup's record
        // matched to the row, as a plain read of it is.
        if (tree.lookups != nullptr && is_declared_lookup(description, read.target)) {
          return lookup_field_reference(tree, description, read.target, read.field);
        }
        if (auto joined = other_input_join_reference(tree, description, read.target, read.field)) {
          return *std::move(joined);
        }
        return std::unexpected(unsupported_at("source column read outside the plan", tree.position));
      }
      // A read of the driving record's field: the operand at its position.
      return analysed::Reference{analysed::Reference::Tag::Operand, read.field, 0, nullptr};
    case binder::ReadKind::NamedValue:
      if (const auto field = driver_field_of_entry(tree, description, read.target)) {
        return analysed::Reference{analysed::Reference::Tag::Operand, *field, 0, nullptr};
      }
      return std::unexpected(unsupported_at("named value outside the plan", tree.position));
  }
  internal_error("a bound read's kind");
}

std::expected<std::vector<analysed::Reference>, ResolutionError> read_references(
    const TreeScope& tree, const rows::DatasetDescription& description,
    std::span<const binder::BoundRead> reads) {
  std::vector<analysed::Reference> references;
  references.reserve(reads.size());
  for (const binder::BoundRead& read : reads) {
    QUELT_ASSIGN_OR_RETURN(analysed::Reference reference, read_reference(tree, description, read));
    references.push_back(std::move(reference));
  }
  return references;
}

// The references of a flag's or case predicate's names, in the predicate's
// name order.
std::expected<std::vector<analysed::Reference>, ResolutionError> flag_references(
    const TreeScope& tree, const rows::DatasetDescription& description,
    std::span<const binder::FlagReference> names) {
  const std::uint64_t position = tree.position;
  std::vector<analysed::Reference> references;
  references.reserve(names.size());
  for (const binder::FlagReference& name : names) {
    const auto reference = std::visit(
        [&](const auto& resolution) -> std::expected<analysed::Reference, ResolutionError> {
          using Resolution = std::decay_t<decltype(resolution)>;
          if constexpr (std::is_same_v<Resolution, binder::flag_reference::ScopeName>) {
            return analysed::Reference{analysed::Reference::Tag::Column, resolution.read, 0, nullptr};
          } else if constexpr (std::is_same_v<Resolution, binder::flag_reference::RowRead>) {
            // Only a column of the row is a column reference; a joined or
            // intermediate read numbers its own records.
            if (resolution.form != binder::RowReadForm::DeclaredColumn) {
              return std::unexpected(
                  unsupported_at("predicate read of another dataset outside the plan", position));
            }
            return analysed::Reference{analysed::Reference::Tag::Column, resolution.value, 0, nullptr};
          } else if constexpr (std::is_same_v<Resolution, binder::flag_reference::SourceColumn>) {
            return predicate_source_reference(tree, description, resolution.source,
                                              resolution.column);
          } else if constexpr (std::is_same_v<Resolution, binder::flag_reference::JoinedColumn>) {
            return predicate_joined_reference(tree, description, resolution);
          } else {
            return std::unexpected(unsupported_at("qualified predicate name outside the plan",
                                                  position));
          }
        },
        name.resolution);
    if (!reference) return std::unexpected(reference.error());
    references.push_back(*reference);
  }
  return references;
}

analysed::PredicateRef make_predicate(std::shared_ptr<const BoundExpression> expression,
                            std::string_view fallback_text, std::vector<analysed::Reference> references) {
  auto predicate = std::make_shared<analysed::Predicate>();
  predicate->text = expression != nullptr && !expression->spec_path.empty()
                        ? expression->spec_path
                        : std::string(fallback_text);
  predicate->expression = std::move(expression);
  predicate->references = std::move(references);
  return predicate;
}

}  // namespace quelt::resolved::description_lowering
