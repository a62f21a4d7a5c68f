#include "core/dataset/resolved/description_lowering.h"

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
#include "core/dataset/columnar/kernel_operation.h"
#include "core/dataset/columnar/plan_nodes.h"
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

namespace quelt::resolved {

namespace {

// What one derivation tree is lowered against: the description that owns
// it (every shared payload keeps it alive), the catalogued position it
// derives, which names it in a refusal, and that column's name and kind,
// which a mapping at the root converts its substitutes to.
// The dictionaries of the mappings and cuts lowered so far, by call path.
// The rows bind a column derivation once per driver, each binding with its
// own copy of the dictionary; the plan keeps the first and shares it with
// every equal one, so that a dictionary is held once however many drivers
// apply it. Mappings of other calls that declare the same entries (one
// dictionary file named by several columns) share one copy of the entries.
class SharedDictionaries {
 public:
  template <class Call>
  std::shared_ptr<const Call> share(std::shared_ptr<const Call> call) {
    for (const Held& held : held_) {
      const auto* kept = std::get_if<std::shared_ptr<const Call>>(&held);
      if (kept != nullptr && (*kept)->call_path == call->call_path && **kept == *call) return *kept;
    }
    if constexpr (std::is_same_v<Call, MappingCall>) call = share_entries(std::move(call));
    held_.emplace_back(call);
    return call;
  }

 private:
  // The call over the entries held already when an earlier mapping
  // declared the same ones.
  std::shared_ptr<const MappingCall> share_entries(std::shared_ptr<const MappingCall> call) {
    const auto hash = entries_hash(call->entries);
    const auto [first, last] = entries_.equal_range(hash);
    for (auto held = first; held != last; ++held) {
      if (held->second.shares_entries_with(call->entries)) return call;
      if (held->second == call->entries) {
        auto shared = std::make_shared<MappingCall>(*call);
        shared->entries = held->second;
        return shared;
      }
    }
    entries_.emplace(hash, call->entries);
    return call;
  }

  static std::size_t entries_hash(const MappingEntries& entries) {
    std::size_t hash = entries.size();
    for (const MappingCallEntry& entry : entries) {
      hash = hash * 1099511628211ULL ^ std::hash<std::string_view>{}(entry.key);
    }
    return hash;
  }

  using Held = std::variant<std::shared_ptr<const MappingCall>, std::shared_ptr<const CutCall>>;
  std::vector<Held> held_;
  std::unordered_multimap<std::size_t, MappingEntries> entries_;
};

struct TreeScope {
  std::shared_ptr<const binder::BoundDerivation> root;
  SharedDictionaries* dictionaries = nullptr;
  std::uint64_t position = 0;
  std::string_view column_name;
  // None for a column without a declared kind: its substitutes stay as
  // declared.
  std::optional<ColumnType> column_type;
  // The input whose record drives the rows the tree is evaluated over: a
  // field of a declared source is read in place only from that record.
  // None when it is not known.
  std::optional<std::size_t> driver_input;
  // A derive step's tree reads the fields of the aggregated relation's
  // records, which its source reads name.
  bool relation_record = false;
  // The name by which the tree reads the driving record's fields (the
  // driving input's, or the driving intermediate's); empty when not known.
  std::string_view driver_dataset{};
  // The declaration that takes the lookups the tree reads; none where a
  // lookup cannot be read.
  analysed::AnalyzedDeclaration* lookups = nullptr;
  // Set for a lookup's derivation, evaluated over one donor record: the
  // positions below it are the record's stored fields, those below
  // `donor_table` the derivations before it, and the `donor_current`
  // positions after those the values the reading row hands in; nothing
  // else is read.
  std::optional<std::uint64_t> donor_fields{};
  std::uint64_t donor_table = 0;
  std::uint64_t donor_current = 0;
  // The other lookups a lookup's derivation reads, each selecting its
  // record for the donor record; `lookups` is then the region that
  // completes the derivations.
  const DerivationScopeSources* donor_lookups = nullptr;
  // Set for a pair relation's derivation: both sides' fields are the
  // record's stored fields, whichever side's name reads them.
  bool pair_record = false;
  // The ODM scope of each row template of the region, for the item reads of
  // a derivation that the templates' rows read; `odm_template` names the
  // one template whose rows read it alone.
  std::shared_ptr<const std::vector<analysed::OdmTemplateScope>> odm_template_scopes{};
  std::optional<std::size_t> odm_template{};
  // Whether the rows the tree is evaluated over are the own source's.
  bool own_source_rows = false;
};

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

// Whether a lookup derivation's read names a value of the reading row,
// which every dataset of the derivation's scope lists at the same position.
bool donor_current_column(const TreeScope& tree, std::uint64_t position) {
  return tree.donor_fields && position >= tree.donor_table &&
         position - tree.donor_table < tree.donor_current;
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
  std::optional<std::size_t> base;
  for (std::size_t input_idx = 0; input_idx < description.input_columns.size(); ++input_idx) {
    if (description.input_columns[input_idx].columns != description.base_columns) continue;
    // Two inputs of the same columns leave the base ambiguous.
    if (base.has_value()) return std::nullopt;
    base = input_idx;
  }
  return base;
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

// The input whose record a range value of the tree's current row reads in
// place: the driving input, or the base input where the rows' driver is
// the base input itself.
std::optional<std::size_t> range_driver_input(const TreeScope& tree,
                                              const rows::DatasetDescription& description) {
  if (tree.relation_record || tree.donor_fields) return std::nullopt;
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
  if (!tree.driver_input.has_value() || source >= description.bound_sources.size()) return false;
  const binder::BoundSource& entry = description.bound_sources[source];
  if (entry.base == binder::SourceBase::Named) {
    // A named intermediate that drives rows holds the input's records as
    // they are.
    return driving_intermediate_input(description, source) == tree.driver_input;
  }
  return entry.base == binder::SourceBase::Input && entry.input_index == *tree.driver_input;
}

// A payload that lives inside the shared tree, shared through the tree's
// owner rather than copied.
template <class T>
std::shared_ptr<const T> share_inside(const TreeScope& tree, const T* payload) {
  return std::shared_ptr<const T>(tree.root, payload);
}

analysed::NodeRef make_node(analysed::NodeKind kind, std::string label, analysed::NodePayload payload,
                  std::uint64_t target) {
  auto node = std::make_shared<analysed::BoundNode>(kind, std::move(label), std::move(payload));
  node->target = target;
  return node;
}

std::expected<void, ResolutionError> add_lookup_derivations(
    const TreeScope& tree, const rows::DatasetDescription& description, const BoundLookup& lookup,
    analysed::BoundIntermediate& intermediate);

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

std::optional<analysed::Reference> input_joined_reference(
    const rows::DatasetDescription& description, std::size_t input, std::uint64_t field,
    std::optional<std::span<const rows::BoundTemplateDerivation>> derived);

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

// The children a node's lowering waits for, with the labels they take.
struct Child {
  const binder::BoundDerivation* node = nullptr;
  std::string_view label;
};

bool read_in_place(const binder::BoundDerivation& value) {
  return std::holds_alternative<binder::bound::DeclaredColumn>(value) ||
         std::holds_alternative<binder::bound::SourceColumn>(value);
}

std::vector<Child> children_of(const binder::BoundDerivation& node) {
  std::vector<Child> children;
  if (const auto* arms = std::get_if<binder::bound::Case>(&node)) {
    for (const binder::bound::CaseArm& arm : arms->arms) {
      QUELT_CHECK(arm.then != nullptr, "a case arm holds its result");
      children.push_back(Child{arm.then.get(), arm.path});
    }
  } else if (const auto* call = std::get_if<binder::bound::Call>(&node)) {
    QUELT_CHECK(call->call != nullptr, "a bound call holds its assembled call");
    for (const binder::BoundArgument& operand : call->call->operands) {
      children.push_back(Child{&operand.value, operand.path});
    }
  } else if (const auto* candidates = std::get_if<binder::bound::Candidates>(&node)) {
    QUELT_CHECK(candidates->list != nullptr, "a first_available holds its candidates");
    for (const binder::bound::Candidate& candidate : candidates->list->candidates) {
      const auto* value = std::get_if<binder::BoundDerivation>(&candidate.value);
      if (value != nullptr && !read_in_place(*value)) children.push_back(Child{value, candidate.path});
    }
  }
  return children;
}

using LoweredNodes = std::unordered_map<const binder::BoundDerivation*, analysed::NodeRef>;

const analysed::NodeRef& lowered_child(const LoweredNodes& lowered, const binder::BoundDerivation* node) {
  const auto found = lowered.find(node);
  QUELT_CHECK(found != lowered.end(), "a child is lowered before its parent");
  return found->second;
}

std::expected<std::shared_ptr<const analysed::node::FirstAvailableItem>, ResolutionError>
candidate_item(const TreeScope& tree, const rows::DatasetDescription& description,
               const LoweredNodes& lowered, const binder::bound::Candidate& candidate) {
  using Item = analysed::node::FirstAvailableItem;
  const auto* value = std::get_if<binder::BoundDerivation>(&candidate.value);
  if (value == nullptr) {
    return std::unexpected(unsupported_at("unbound candidate outside the plan", tree.position));
  }
  if (const auto* column = std::get_if<binder::bound::DeclaredColumn>(value)) {
    return std::make_shared<const Item>(Item{candidate.path, Item::Column{column->position}});
  }
  if (const auto* field = std::get_if<binder::bound::SourceColumn>(value)) {
    if (!reads_driving_record(tree, description, field->source)) {
      // A field of a declared lookup is read through the lookup's record
      // matched to the row, as a `source` derivation reads it.
      QUELT_ASSIGN_OR_RETURN(analysed::NodeRef read,
                             lookup_field_read(tree, description, field->source, field->column,
                                               candidate.path, 0));
      return std::make_shared<const Item>(Item{candidate.path, std::move(read)});
    }
    return std::make_shared<const Item>(Item{candidate.path, Item::Operand{field->column}});
  }
  return std::make_shared<const Item>(Item{candidate.path, lowered_child(lowered, value)});
}

// A mapping that is a column's whole derivation converts its substitutes
// to the column's declared kind.
bool converts(const TreeScope& tree, bool root) { return root && tree.column_type.has_value(); }
std::string converted_column(const TreeScope& tree, bool root) {
  return converts(tree, root) ? std::string(tree.column_name) : std::string();
}

// The kernel operation of a built-in call with the node kind that runs it
// and what its declaration declares.
std::expected<analysed::NodeRef, ResolutionError> lower_call(const TreeScope& tree,
                                                   const LoweredNodes& lowered,
                                                   const binder::AssembledCall& call,
                                                   std::string label, std::uint64_t target,
                                                   bool root) {
  QUELT_CHECK(call.call != nullptr, "an assembled call holds its resolved call");
  analysed::node::Operation operation;
  operation.handler_path = label;
  analysed::NodeKind kind = analysed::NodeKind::Mapping;
  const auto shared = [](auto prepared) {
    return std::make_shared<const KernelOperation>(KernelOperation{std::move(prepared)});
  };
  const auto refused = [&](std::string_view what) {
    return std::unexpected(unsupported_at(what, tree.position));
  };
  const ResolvedCallForm& form = call.call->form;
  // The dictionary stays the binder's: the node points into the resolved
  // call rather than copying it.
  const auto dictionary = [&](const auto* payload) {
    using Call = std::remove_cvref_t<decltype(*payload)>;
    QUELT_CHECK(tree.dictionaries != nullptr, "a tree lowers against the shared dictionaries");
    return tree.dictionaries->share(std::shared_ptr<const Call>(call.call, payload));
  };
  if (const auto* mapping = std::get_if<MappingCall>(&form)) {
    operation.declares_missing = mapping->missing.has_value();
    operation.declares_unmapped = mapping->unmapped.has_value();
    operation.handler_path = mapping->call_path;
    operation.operation = shared(kernel_operation::Mapping{
        dictionary(mapping), mapping->source, mapping->call_path, converted_column(tree, root),
        tree.column_type.value_or(ColumnType::Str), !converts(tree, root)});
  } else if (const auto* cut = std::get_if<CutCall>(&form)) {
    operation.cut = true;
    operation.declares_missing = cut->missing.has_value();
    operation.handler_path = cut->call_path;
    operation.operation = shared(kernel_operation::Mapping{
        dictionary(cut), cut->source, cut->call_path, converted_column(tree, root),
        tree.column_type.value_or(ColumnType::Str), !converts(tree, root)});
  } else if (const auto* rounding = std::get_if<RoundingCall>(&form)) {
    kind = analysed::NodeKind::Rounding;
    operation.handler_path = rounding->call_path;
    operation.operation = shared(
        kernel_operation::Rounding{rounding->digits, rounding->source, rounding->call_path});
  } else if (const auto* extreme = std::get_if<GreatestLeastCall>(&form)) {
    kind = analysed::NodeKind::Extreme;
    operation.greatest = extreme->greatest;
    operation.handler_path = extreme->call_path;
    operation.operation = shared(kernel_operation::Extreme{extreme->greatest});
  } else if (const auto* length = std::get_if<TextLengthOperation>(&form)) {
    kind = analysed::NodeKind::StrLength;
    operation.handler_path = length->spec_path;
    operation.operation = shared(*length);
  } else if (const auto* text_case = std::get_if<StrCaseCall>(&form)) {
    kind = analysed::NodeKind::StrCase;
    operation.handler_path = text_case->call_path;
    operation.operation = shared(*text_case);
  } else if (const auto* decimal = std::get_if<StrDecimalCall>(&form)) {
    kind = analysed::NodeKind::StrDecimal;
    operation.handler_path = decimal->call_path;
    operation.operation = shared(*decimal);
  } else if (const auto* extract = std::get_if<ExtractOperation>(&form)) {
    kind = analysed::NodeKind::StrExtract;
    operation.handler_path = extract->spec_path;
    operation.declares_no_match = extract->no_match.has_value();
    operation.operation = shared(*extract);
  } else if (const auto* replace = std::get_if<ReplaceOperation>(&form)) {
    kind = analysed::NodeKind::StrReplace;
    operation.handler_path = replace->extract.spec_path;
    operation.operation = shared(*replace);
  } else if (const auto* substring = std::get_if<SubstringCall>(&form)) {
    const auto* prepared = std::get_if<SubstringOperation>(&substring->operation);
    if (prepared == nullptr) return refused("refused substring call");
    kind = analysed::NodeKind::StrSubstr;
    operation.handler_path = prepared->spec_path;
    operation.operation = shared(*prepared);
  } else if (const auto* pad = std::get_if<PadCall>(&form)) {
    if (!pad->operation.has_value()) return refused("refused padding call");
    kind = analysed::NodeKind::StrPad;
    operation.operation = shared(*pad->operation);
  } else if (const auto* text_template = std::get_if<TemplateCall>(&form)) {
    kind = analysed::NodeKind::StrTemplate;
    operation.handler_path = text_template->text_template.spec_path();
    operation.declares_missing = text_template->text_template.replacement().has_value();
    operation.operation = shared(text_template->text_template);
  } else if (const auto* temporal = std::get_if<TemporalCall>(&form)) {
    kind = analysed::NodeKind::DateText;
    operation.code = static_cast<std::uint8_t>(temporal->options.operation);
    operation.handler_path = temporal->call_path;
    operation.declares_invalid = temporal->invalid.has_value();
    operation.declares_fallback = temporal->fallback.has_value();
    operation.declares_not_before = temporal->not_before.has_value();
    operation.declares_not_after = temporal->not_after.has_value();
    operation.operation = shared(ImputationOperation{*temporal, impute_minimum_precision(temporal->options)});
  } else if (const auto* verb = std::get_if<TemporalVerbCall>(&form)) {
    kind = analysed::NodeKind::Temporal;
    operation.code = static_cast<std::uint8_t>(verb->verb.code);
    operation.handler_path = verb->call_path;
    operation.declares_invalid = verb->invalid.has_value();
    operation.operation = shared(*verb);
  } else {
    internal_error("a built-in call's form");
  }
  for (const binder::BoundArgument& operand : call.operands) {
    operation.operands.push_back(lowered_child(lowered, &operand.value));
  }
  return make_node(kind, std::move(label), std::move(operation), target);
}

std::expected<analysed::MatchTerm, ResolutionError> aggregate_key_term(
    const BoundAggregateKey& key, std::uint64_t position) {
  analysed::MatchTerm term;
  term.key_position = key.donor_position;
  const auto column = [&](const KeyReference& reference) -> std::expected<void, ResolutionError> {
    // A field of a dataset other than the current row's is no column of
    // the row.
    if (reference.field) {
      return std::unexpected(unsupported_at("aggregate key field outside the plan", position));
    }
    term.form = analysed::MatchTerm::Form::ColumnA;
    term.position = reference.word;
    return {};
  };
  if (const auto* same = std::get_if<key_binding::SameNameColumn>(&key.binding)) {
    QUELT_RETURN_IF_ERROR(column(same->reference));
  } else if (const auto* named = std::get_if<key_binding::NameColumn>(&key.binding)) {
    QUELT_RETURN_IF_ERROR(column(named->reference));
  } else if (const auto* literal = std::get_if<key_binding::Literal>(&key.binding)) {
    term.form = analysed::MatchTerm::Form::Literal;
    if (literal->value.has_value()) term.literal = *literal->value;
  } else {
    return std::unexpected(unsupported_at("aggregate key outside the plan", position));
  }
  return term;
}

// The sort order of a term over donor fields: without a declared placement
// missing values sort first when ascending and last when descending.
SortOrder selection_sort_order(bool descending, NullsPlacement nulls) {
  const bool missing_first =
      nulls == NullsPlacement::First || (nulls == NullsPlacement::Unspecified && !descending);
  return SortOrder{descending, missing_first};
}

std::expected<analysed::NodeRef, ResolutionError> lower_tree(
    const TreeScope& tree, const rows::DatasetDescription& description, std::string_view label);

// The position of the name among the fields, the relation's own qualifier
// allowed.
std::optional<std::uint64_t> aggregate_field_position(std::span<const std::string> fields,
                                            std::string_view relation, std::string_view name) {
  if (!relation.empty() && name.size() > relation.size() && name.starts_with(relation) &&
      name[relation.size()] == '.') {
    name.remove_prefix(relation.size() + 1);
  }
  for (std::size_t position = 0; position < fields.size(); ++position) {
    if (fields[position] == name) return position;
  }
  return std::nullopt;
}

// The input whose records the named intermediate called `name` reads
// whole, as a template's driver takes them; none for any other name.
std::optional<std::size_t> driving_intermediate_named(const rows::DatasetDescription& description,
                                                      std::string_view name) {
  for (std::size_t source = 0; source < description.bound_sources.size(); ++source) {
    const binder::BoundSource& entry = description.bound_sources[source];
    if (entry.base != binder::SourceBase::Named || !entry.lookup.has_value() ||
        entry.lookup->id != name) {
      continue;
    }
    return driving_intermediate_input(description, source);
  }
  return std::nullopt;
}

// A reduction over the records of a declared input matched on its key, over
// the driving records of the current row (an aggregate of a grouped row
// template reduces its own group, read from the template's driving input),
// or over the completed output rows grouped by the column's keys. The plan
// shares the binder's record, whose order terms and reduction options the
// reduction reads; the reducer and filter read the relation's fields, then
// the derive bindings' variables after them. A reduction over an input
// without a key has no plan form yet and is refused rather than dropped.
std::expected<analysed::NodeRef, ResolutionError> lower_aggregate(
    const TreeScope& tree, const rows::DatasetDescription& description,
    const std::shared_ptr<const BoundAggregate>& aggregate, std::string label,
    std::uint64_t target) {
  QUELT_CHECK(aggregate != nullptr, "a bound aggregate node holds its aggregate");
  const std::uint64_t position = tree.position;
  const auto refused = [&](std::string_view what) {
    return std::unexpected(unsupported_at(what, position));
  };
  auto read = std::make_shared<analysed::AggregateRead>();
  read->bound = aggregate;
  read->reducer = aggregate->reducer;
  read->name = aggregate->path;
  std::vector<std::string> fields;
  std::string relation_name;
  std::optional<std::size_t> relation_input;
  if (aggregate->relation.has_value()) {
    std::optional<std::size_t> input;
    for (std::size_t input_idx = 0; input_idx < description.input_columns.size(); ++input_idx) {
      if (description.input_columns[input_idx].name == *aggregate->relation) {
        input = input_idx;
        break;
      }
    }
    // A grouped template driven by a named intermediate reduces its group
    // through the intermediate's name: the records are those of the input
    // the intermediate reads whole.
    if (!input && aggregate->grouped_row_keys.has_value()) {
      input = driving_intermediate_named(description, *aggregate->relation);
    }
    if (!input) return refused("aggregate relation outside the plan");
    relation_input = *input;
    const binder::InputEntry& relation = description.input_columns[*input];
    // The reducer names the fields by the relation's name: the input's, or
    // the driving intermediate's.
    relation_name = *aggregate->relation;
    for (const binder::ColumnEntry& column : relation.columns) fields.push_back(column.name);
    read->relation = aggregate->grouped_row_keys.has_value()
                         ? analysed::AggregateRead::Relation::Unkeyed
                         : analysed::AggregateRead::Relation::Keyed;
    read->own_source = false;
    read->input = *input;
    for (const BoundAggregateKey& key : aggregate->keys) {
      QUELT_ASSIGN_OR_RETURN(analysed::MatchTerm term, aggregate_key_term(key, position));
      read->key.push_back(std::move(term));
    }
  } else {
    fields = description.catalogued_names;
    read->relation = analysed::AggregateRead::Relation::GroupedOutput;
    read->group_by = aggregate->group_positions;
  }
  // The derive bindings' variables are numbered after the relation's
  // fields, in binding order. The reducer names a variable bare and a field
  // of the relation qualified, so a bare name is a variable first: a
  // variable may share a field's name.
  const std::uint64_t relation_fields = fields.size();
  const auto field_references =
      [&](const BoundExpression& expression) -> std::expected<std::vector<std::uint64_t>, ResolutionError> {
    std::vector<std::uint64_t> positions;
    for (const std::string& name : expression.identifiers) {
      std::optional<std::uint64_t> field;
      if (!relation_name.empty() && name.find('.') == std::string::npos) {
        for (std::size_t binding_idx = 0; binding_idx < aggregate->derive_bindings.size();
             ++binding_idx) {
          if (aggregate->derive_bindings[binding_idx].name != name) continue;
          field = relation_fields + binding_idx;
          break;
        }
      }
      if (!field) field = aggregate_field_position(fields, relation_name, name);
      if (!field) return refused("aggregate read outside the plan");
      positions.push_back(*field);
    }
    return positions;
  };
  if (aggregate->reducer != nullptr) {
    QUELT_ASSIGN_OR_RETURN(read->reads, field_references(*aggregate->reducer));
  }
  if (aggregate->range.has_value()) {
    QUELT_ASSIGN_OR_RETURN(read->range, bound_range_of(*aggregate->range, position,
                                                      range_driver_input(tree, description)));
  }
  if (aggregate->filter != nullptr) {
    QUELT_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> filter_fields,
                           field_references(*aggregate->filter));
    std::vector<analysed::Reference> references;
    for (const std::uint64_t field : filter_fields) {
      references.push_back(analysed::Reference{analysed::Reference::Tag::Operand, field, 0, nullptr});
    }
    read->further_reads = filter_fields;
    read->filter = make_predicate(aggregate->filter, aggregate->path + ".filter",
                                  std::move(references));
  }
  for (const BoundDeriveBinding& binding : aggregate->derive_bindings) {
    // The step reads the relation's fields as the driving record's, by
    // the relation's name, and a lookup joined to the current row as the
    // enclosing tree does.
    const TreeScope derive_tree{
        std::shared_ptr<const binder::BoundDerivation>(aggregate, &binding.derivation),
        tree.dictionaries,
        position,
        binding.spec_path,
        std::nullopt,
        relation_input,
        true,
        relation_name,
        tree.lookups};
    QUELT_ASSIGN_OR_RETURN(analysed::NodeRef derivation,
                           lower_tree(derive_tree, description, binding.derivation_path));
    auto derive = std::make_shared<analysed::DeriveBinding>();
    derive->derivation = std::move(derivation);
    derive->target = binding.column;
    derive->type = static_cast<std::uint8_t>(binding.type);
    if (binding.unconvertible.has_value()) {
      derive->conversion_handler = binding.spec_path + ".unconvertible";
      derive->companion = *binding.unconvertible;
    }
    derive->name = binding.spec_path;
    read->derive.push_back(std::move(derive));
  }
  return make_node(analysed::NodeKind::AggregateRead, std::move(label), analysed::node::Aggregate{read},
                   target);
}

// An `odm` read of one collected item from the declared input its dataset
// names (no source when no input is declared by that name). The record is
// identified by the dataset's keys (mark 0), the standard record identity
// (mark 1) or the listed coordinates of the row's key. The filter reads the
// ODM input's fields by their position among the input's columns.
std::expected<analysed::NodeRef, ResolutionError> lower_odm_read(
    const TreeScope& tree, const rows::DatasetDescription& description,
    std::shared_ptr<const binder::OdmItemRead> bound, std::string label, std::uint64_t target) {
  auto read = std::make_shared<analysed::OdmItemRead>();
  read->name = bound->path;
  read->source = analysed::OdmItemSource::None;
  for (std::size_t input_idx = 0; input_idx < description.input_columns.size(); ++input_idx) {
    if (description.input_columns[input_idx].name == bound->dataset) {
      read->source = analysed::OdmItemSource::Input;
      read->input = input_idx;
      // The rows' own long table is the own source: cutting the rows must
      // keep the records the read looks among together.
      if (tree.own_source_rows && tree.driver_input == input_idx &&
          binder::odm_long_table_input(description.input_columns[input_idx])) {
        read->source = analysed::OdmItemSource::OwnSource;
      }
      break;
    }
  }
  if (const auto* mark = std::get_if<binder::coordinate_selection::Mark>(&bound->selection)) {
    read->identity = mark->mark == 0 ? analysed::OdmRecordIdentity::DatasetKeys
                                        : analysed::OdmRecordIdentity::StandardIdentity;
  } else {
    read->identity = analysed::OdmRecordIdentity::Coordinates;
    for (const MetadataCoordinate coordinate :
         std::get<std::vector<MetadataCoordinate>>(bound->selection)) {
      read->coordinates.push_back(static_cast<std::uint64_t>(coordinate));
    }
  }
  // A read the binder gave no row scope of its own is scoped by the rows
  // that read it: a template grouping the item's records on coordinates
  // identifies the record by them. A derivation several templates share
  // keeps one scope per template.
  const auto* mark = std::get_if<binder::coordinate_selection::Mark>(&bound->selection);
  if (mark != nullptr && mark->mark == 1 && tree.odm_template_scopes != nullptr &&
      tree.driver_dataset == bound->dataset) {
    const std::vector<analysed::OdmTemplateScope>& scopes = *tree.odm_template_scopes;
    if (tree.odm_template) {
      if (*tree.odm_template < scopes.size() && scopes[*tree.odm_template].list) {
        read->identity = analysed::OdmRecordIdentity::Coordinates;
        read->coordinates = *scopes[*tree.odm_template].list;
      }
    } else {
      read->identity = analysed::OdmRecordIdentity::None;
      read->template_scopes = tree.odm_template_scopes;
    }
  }
  read->events = bound->event;
  read->forms = bound->form;
  read->item_groups = bound->item_group;
  if (bound->filter.has_value()) {
    const binder::OdmItemFilter& filter = *bound->filter;
    QUELT_CHECK(filter.expression != nullptr, "a bound ODM filter holds its expression");
    std::vector<analysed::Reference> references;
    for (const std::string& name : filter.expression->identifiers) {
      std::optional<std::uint64_t> field;
      const std::string prefix = bound->dataset + ".";
      if (read->source != analysed::OdmItemSource::None && name.starts_with(prefix)) {
        const std::string_view column = std::string_view(name).substr(prefix.size());
        const auto& columns = description.input_columns[read->input].columns;
        for (std::size_t column_idx = 0; column_idx < columns.size(); ++column_idx) {
          if (columns[column_idx].name == column) field = column_idx;
        }
      }
      if (!field) return std::unexpected(unsupported_at("ODM filter read outside the plan", tree.position));
      references.push_back(analysed::Reference{analysed::Reference::Tag::Operand, *field, 0, nullptr});
    }
    read->filter = make_predicate(filter.expression, bound->path + ".filter", std::move(references));
  }
  read->bound = std::move(bound);
  return make_node(analysed::NodeKind::OdmItemRead, std::move(label), analysed::node::OdmItem{read},
                   target);
}

// A window the binder bound, by the handle its node carries. The window's
// reads are output column positions, or the window's qualified reads of the
// driving record's own fields; those become the window's local values,
// numbered after the output columns, each the field it reads.
std::expected<analysed::NodeRef, ResolutionError> lower_bound_window(
    const TreeScope& tree, const rows::DatasetDescription& description,
    binder::ExternalBinding binding, std::string label, std::uint64_t target) {
  const BoundWindow* window = description.external_records != nullptr
                                  ? description.external_records->window(binding)
                                  : nullptr;
  if (window == nullptr) {
    return std::unexpected(unsupported_at("external binding outside the plan", tree.position));
  }
  auto function = std::make_shared<analysed::WindowFunction>();
  std::vector<std::uint64_t> local_values;
  if (!window->qualified_reads.empty()) {
    const std::optional<std::size_t> driver = range_driver_input(tree, description);
    if (!driver || *driver >= description.input_columns.size()) {
      return std::unexpected(unsupported_at("window over the driving record's fields outside the plan",
                                            tree.position));
    }
    const binder::InputEntry& input = description.input_columns[*driver];
    for (const auto& [name, id] : window->qualified_reads) {
      const std::string_view column = std::string_view(name).substr(name.find('.') + 1);
      const auto field = std::find_if(input.columns.begin(), input.columns.end(),
                                      [&](const binder::ColumnEntry& entry) { return entry.name == column; });
      if ((id & ~kQualifiedWindowRead) != local_values.size() || field == input.columns.end()) {
        return std::unexpected(unsupported_at("window read of the driving record outside the plan",
                                              tree.position));
      }
      const auto position = static_cast<std::uint64_t>(field - input.columns.begin());
      local_values.push_back(position);
      function->named_fields.emplace_back(position, name);
    }
  }
  const std::uint64_t column_count = description.catalogued_names.size();
  const auto window_read = [&](std::uint64_t id) {
    return (id & kQualifiedWindowRead) != 0 ? column_count + (id & ~kQualifiedWindowRead) : id;
  };
  function->function = window->operation;
  function->flag = window->flag ? 1 : 0;
  for (const std::uint64_t operand : window->operands) function->operands.push_back(window_read(operand));
  function->offset = window->offset;
  for (const std::uint64_t group : window->groups) function->group_by.push_back(window_read(group));
  for (const WindowOrderBinding& term : window->order) {
    function->order.push_back(
        analysed::WindowOrderTerm{window_read(term.id), term.descending, term.nulls});
  }
  if (window->filter.has_value()) {
    // The filter's names are read indexes of the window's rows, like its
    // other reads. The binder lists them by name; a predicate's references
    // follow its names in first-occurrence order, so each is placed at its
    // name's position.
    analysed::WindowFilter filter;
    std::vector<analysed::Reference> references;
    QUELT_CHECK(window->filter->expression != nullptr, "a window filter holds its expression");
    const std::vector<binder::BoundRead>& filter_reads = window->filter->reads;
    for (const std::string& name : window->filter->expression->identifiers) {
      const auto read = std::find_if(filter_reads.begin(), filter_reads.end(),
                                     [&](const binder::BoundRead& entry) { return entry.name == name; });
      if (read == filter_reads.end()) {
        return std::unexpected(unsupported_at("window filter name outside the plan", tree.position));
      }
      filter.reads.push_back(
          analysed::FilterRead{analysed::FilterReadTag::CurrentValue, window_read(read->target)});
      if ((read->target & kQualifiedWindowRead) != 0) {
        references.push_back(analysed::Reference{analysed::Reference::Tag::Operand,
                                                 local_values[read->target & ~kQualifiedWindowRead],
                                                 0, nullptr});
      } else {
        references.push_back(
            analysed::Reference{analysed::Reference::Tag::Column, read->target, 0, nullptr});
      }
    }
    filter.predicate = make_predicate(window->filter->expression, label + ".window.filter",
                                      std::move(references));
    function->filter = std::move(filter);
  }
  const analysed::NodeKind kind =
      local_values.empty() ? analysed::NodeKind::Window : analysed::NodeKind::WindowWithValues;
  return make_node(kind, std::move(label),
                   analysed::node::Window{std::move(function), std::move(local_values)}, target);
}

// A read of a declared input through its implicit join on the input's key:
// the key pairs match the input's key fields against the current row's
// output columns; the filter reads the input's fields.
std::expected<analysed::NodeRef, ResolutionError> lower_joined_read(
    const TreeScope& tree, const rows::DatasetDescription& description,
    const binder::source_read::JoinedRead& joined, std::string label, std::uint64_t target) {
  const auto refused = [&](std::string_view what) {
    return std::unexpected(unsupported_at(what, tree.position));
  };
  if (joined.input >= description.input_columns.size()) return refused("joined input outside the plan");
  analysed::node::ImplicitJoin read;
  read.input = joined.input;
  read.field = joined.column;
  for (const binder::KeyPair& pair : joined.keys) {
    read.key_pairs.emplace_back(pair.input_column, pair.row_field);
  }
  if (joined.range.has_value()) {
    const BoundRange* range = description.external_records != nullptr
                                  ? description.external_records->range(*joined.range)
                                  : nullptr;
    if (range == nullptr) return refused("joined range outside the plan");
    QUELT_ASSIGN_OR_RETURN(read.options.range, bound_range_of(*range, tree.position,
                                                              range_driver_input(tree, description)));
  }
  if (joined.filter.has_value()) {
    std::vector<analysed::Reference> references;
    for (const binder::FilterColumnRead& column : joined.filter->reads) {
      references.push_back(analysed::Reference{analysed::Reference::Tag::Operand, column.position, 0, nullptr});
    }
    read.options.filter = make_predicate(joined.filter->expression, joined.answer.path + ".filter",
                                         std::move(references));
  }
  if (joined.selection.has_value()) {
    analysed::Selection selection;
    for (const binder::SelectionTerm& term : joined.selection->terms) {
      selection.order.push_back(
          analysed::OrderTerm{term.position, selection_sort_order(term.descending, term.nulls)});
    }
    selection.keep = joined.selection->keep;
    read.options.selection = std::move(selection);
  }
  analysed::node::ReadRecord record;
  record.name = joined.answer.path;
  if (joined.answer.absent.has_value()) record.absent = joined.answer.absent->value.value_or(OwnedCell{});
  record.require_match = joined.answer.require_match;
  read.options.record = std::move(record);
  return make_node(analysed::NodeKind::ImplicitJoinRead, std::move(label), std::move(read), target);
}

// A field of a record other than the driving one: a declared lookup's field
// through the lookup's record matched to the row, another input's field
// through the input's implicit join on the row's key columns, whose misses
// are answered under the read's path, as a source binding's read is.
std::expected<analysed::NodeRef, ResolutionError> other_record_field_read(
    const TreeScope& tree, const rows::DatasetDescription& description, std::size_t source,
    std::uint64_t field, std::string label, std::uint64_t target) {
  const bool lookup = tree.lookups != nullptr && is_declared_lookup(description, source);
  if (!lookup) {
    if (const std::optional<analysed::Reference> joined =
            other_input_join_reference(tree, description, source, field)) {
      analysed::node::ImplicitJoin read;
      read.input = joined->join->input;
      read.field = field;
      read.key_pairs = joined->join->key_pairs;
      read.options.record = analysed::node::ReadRecord{label + ".source", std::nullopt, false};
      return make_node(analysed::NodeKind::ImplicitJoinRead, std::move(label), std::move(read),
                       target);
    }
  }
  return lookup_field_read(tree, description, source, field, std::move(label), target);
}

// A source expression's read. Reads of the current row's own values are
// plain reads; a joined read becomes the join. A read of the own dataset
// through a filter or selection, and an answered read of anything but a
// join, have no plan form yet.
std::expected<analysed::NodeRef, ResolutionError> lower_source_read(
    const TreeScope& tree, const rows::DatasetDescription& description,
    const binder::SourceRead& read, std::string label, std::uint64_t target) {
  namespace source_read = binder::source_read;
  const binder::SourceRead* current = &read;
  if (const auto* answered = std::get_if<source_read::AnsweredRead>(&read.form)) {
    QUELT_CHECK(answered->inner != nullptr, "an answered read holds its read");
    // A joined read carries its own absence answer.
    if (!std::holds_alternative<source_read::JoinedRead>(answered->inner->form)) {
      return std::unexpected(unsupported_at("answered source read outside the plan", tree.position));
    }
    current = answered->inner.get();
  }
  if (tree.donor_fields) {
    if (const auto* name = std::get_if<source_read::ScopeName>(&current->form)) {
      return donor_read_node(tree, name->value, std::move(label), target);
    }
    if (const auto* column = std::get_if<source_read::DatasetColumn>(&current->form)) {
      return donor_read_node(tree, column->value, std::move(label), target);
    }
    const auto* field = std::get_if<source_read::SourceColumn>(&current->form);
    if (field != nullptr) {
      if (auto lookup = donor_lookup_read(tree, field->source, field->column, label, target)) {
        return *std::move(lookup);
      }
    }
    if (field != nullptr &&
        (field->source == 0 || tree.pair_record || donor_current_column(tree, field->column))) {
      return donor_read_node(tree, field->column, std::move(label), target);
    }
    return std::unexpected(
        unsupported_at("lookup derivation read outside its record", tree.position));
  }
  if (const auto* name = std::get_if<source_read::ScopeName>(&current->form)) {
    return make_node(analysed::NodeKind::ColumnRead, std::move(label),
                     analysed::node::ColumnRead{name->value}, target);
  }
  if (const auto* column = std::get_if<source_read::DatasetColumn>(&current->form)) {
    return make_node(analysed::NodeKind::ColumnRead, std::move(label),
                     analysed::node::ColumnRead{column->value}, target);
  }
  if (const auto* joined = std::get_if<source_read::JoinedRead>(&current->form)) {
    return lower_joined_read(tree, description, *joined, std::move(label), target);
  }
  if (const auto* field = std::get_if<source_read::SourceColumn>(&current->form)) {
    if (!reads_driving_record(tree, description, field->source)) {
      return lookup_field_read(tree, description, field->source, field->column, std::move(label),
                               target);
    }
    return make_node(analysed::NodeKind::SourceFieldRead, std::move(label),
                     analysed::node::SourceFieldRead{field->column}, target);
  }
  return std::unexpected(unsupported_at("dataset read outside the plan", tree.position));
}

// A project function call: each argument a literal, or the reference its
// one read lowers to (the callback's reads are numbered in argument order).
std::expected<analysed::NodeRef, ResolutionError> lower_project_call(
    const TreeScope& tree, const rows::DatasetDescription& description,
    binder::ExternalBinding binding, std::string label, std::uint64_t target) {
  const rows::RowProjectCall* call = description.external_records != nullptr
                                         ? description.external_records->project_call(binding)
                                         : nullptr;
  if (call == nullptr) {
    return std::unexpected(unsupported_at("external binding outside the plan", tree.position));
  }
  auto payload = std::make_shared<CallbackPayload>();
  payload->function = call->function;
  payload->result = call->returns;
  payload->slot = call->slot;
  analysed::node::ProjectCall lowered;
  std::uint32_t read_count = 0;
  for (const rows::RowProjectCall::Argument& argument : call->arguments) {
    if (const auto* literal = std::get_if<OwnedCell>(&argument.source)) {
      payload->arguments.push_back(CallbackArgument{argument.name, *literal});
      lowered.arguments.emplace_back(std::nullopt);
      continue;
    }
    const auto* read = std::get_if<binder::BoundRead>(&argument.source);
    if (read == nullptr) {
      return std::unexpected(
          unsupported_at("project function argument outside the plan", tree.position));
    }
    QUELT_ASSIGN_OR_RETURN(analysed::Reference reference, read_reference(tree, description, *read));
    payload->arguments.push_back(CallbackArgument{argument.name, read_count++});
    lowered.arguments.emplace_back(std::move(reference));
  }
  lowered.call = std::move(payload);
  return make_node(analysed::NodeKind::ProjectCall, std::move(label), std::move(lowered), target);
}

// One node, its children already lowered.
std::expected<analysed::NodeRef, ResolutionError> lower_node(const TreeScope& tree,
                                                   const rows::DatasetDescription& description,
                                                   const LoweredNodes& lowered,
                                                   const binder::BoundDerivation& node,
                                                   std::string_view label_view,
                                                   std::uint64_t target, bool root) {
  namespace bound = binder::bound;
  std::string label(label_view);
  const std::uint64_t position = tree.position;
  if (tree.donor_fields) {
    if (const auto* column = std::get_if<bound::DeclaredColumn>(&node)) {
      return donor_read_node(tree, column->position, std::move(label), target);
    }
    if (const auto* field = std::get_if<bound::SourceColumn>(&node)) {
      if (auto lookup = donor_lookup_read(tree, field->source, field->column, label, target)) {
        return *std::move(lookup);
      }
      if (field->source != 0 && !tree.pair_record && !donor_current_column(tree, field->column)) {
        return std::unexpected(
            unsupported_at("lookup derivation read outside its record", position));
      }
      return donor_read_node(tree, field->column, std::move(label), target);
    }
    if (std::holds_alternative<bound::Aggregate>(node) || std::holds_alternative<bound::Odm>(node) ||
        std::holds_alternative<bound::External>(node) ||
        std::holds_alternative<bound::NamedValue>(node)) {
      return std::unexpected(
          unsupported_at("lookup derivation read outside its record", position));
    }
  }
  if (const auto* literal = std::get_if<bound::Literal>(&node)) {
    return make_node(analysed::NodeKind::Literal, std::move(label), analysed::node::Literal{literal->value},
                     target);
  }
  if (const auto* column = std::get_if<bound::DeclaredColumn>(&node)) {
    return make_node(analysed::NodeKind::ColumnRead, std::move(label),
                     analysed::node::ColumnRead{column->position}, target);
  }
  if (const auto* field = std::get_if<bound::SourceColumn>(&node)) {
    if (!reads_driving_record(tree, description, field->source)) {
      return other_record_field_read(tree, description, field->source, field->column,
                                     std::move(label), target);
    }
    return make_node(analysed::NodeKind::SourceFieldRead, std::move(label),
                     analysed::node::SourceFieldRead{field->column}, target);
  }
  if (const auto* expression = std::get_if<bound::Expression>(&node)) {
    QUELT_CHECK(expression->expression != nullptr, "a bound expression holds its tree");
    QUELT_ASSIGN_OR_RETURN(std::vector<analysed::Reference> references,
                           read_references(tree, description, expression->reads));
    analysed::PredicateRef formula = make_predicate(share_inside(tree, expression->expression.get()), label,
                                          std::move(references));
    return make_node(analysed::NodeKind::Formula, std::move(label), analysed::node::Formula{formula}, target);
  }
  if (const auto* arms = std::get_if<bound::Case>(&node)) {
    analysed::node::Case payload;
    for (const bound::CaseArm& arm : arms->arms) {
      analysed::PredicateRef condition;
      if (arm.when != nullptr) {
        QUELT_ASSIGN_OR_RETURN(std::vector<analysed::Reference> references,
                               flag_references(tree, description, arm.when->references));
        QUELT_ASSIGN_OR_RETURN(references, donor_references(tree, std::move(references)));
        condition = make_predicate(arm.when->condition, arm.path, std::move(references));
      }
      payload.branches.push_back(
          analysed::node::CaseBranch{std::move(condition), lowered_child(lowered, arm.then.get())});
    }
    return make_node(analysed::NodeKind::Case, std::move(label), std::move(payload), target);
  }
  if (const auto* candidates = std::get_if<bound::Candidates>(&node)) {
    analysed::node::FirstAvailable payload;
    payload.name = label;
    payload.missing = candidates->list->missing;
    for (const bound::Candidate& candidate : candidates->list->candidates) {
      QUELT_ASSIGN_OR_RETURN(auto item, candidate_item(tree, description, lowered, candidate));
      payload.items.push_back(std::move(item));
    }
    return make_node(analysed::NodeKind::FirstAvailable, std::move(label), std::move(payload), target);
  }
  if (const auto* flag = std::get_if<bound::Flag>(&node)) {
    QUELT_CHECK(flag->flag != nullptr, "a bound flag holds its predicate");
    QUELT_ASSIGN_OR_RETURN(std::vector<analysed::Reference> references,
                           flag_references(tree, description, flag->flag->references));
    QUELT_ASSIGN_OR_RETURN(references, donor_references(tree, std::move(references)));
    analysed::node::Flag payload;
    payload.predicate = make_predicate(flag->flag->condition, flag->flag->path, std::move(references));
    payload.path = flag->flag->path;
    // The engine evaluates the condition with its names bound in name order
    // and answers the declared true, false and missing values.
    std::vector<FlagBinding> bindings;
    bindings.reserve(flag->flag->references.size());
    for (const binder::FlagReference& reference : flag->flag->references) {
      bindings.push_back(FlagBinding{reference.name, BoundReference{BoundReadKind::Column, reference.name, 0}});
    }
    QUELT_CHECK(flag->flag->condition != nullptr, "a bound flag holds its condition");
    auto values = new_flag_node(*flag->flag->condition, std::move(bindings), flag->flag->true_value,
                                flag->flag->false_value, flag->flag->missing);
    if (!values) return std::unexpected(unsupported_at("flag whose values the engine cannot take", position));
    payload.values = std::make_shared<const ColumnFlagNode>(std::move(*values));
    return make_node(analysed::NodeKind::Flag, std::move(label), std::move(payload), target);
  }
  if (const auto* call = std::get_if<bound::Call>(&node)) {
    QUELT_CHECK(call->call != nullptr, "a bound call holds its assembled call");
    return lower_call(tree, lowered, *call->call, std::move(label), target, root);
  }
  if (const auto* aggregate = std::get_if<bound::Aggregate>(&node)) {
    return lower_aggregate(tree, description, aggregate->aggregate, std::move(label), target);
  }
  if (const auto* source = std::get_if<bound::Source>(&node)) {
    QUELT_CHECK(source->read != nullptr, "a bound source holds its read");
    return lower_source_read(tree, description, *source->read, std::move(label), target);
  }
  if (const auto* odm = std::get_if<bound::Odm>(&node)) {
    QUELT_CHECK(odm->read != nullptr, "a bound ODM node holds its read");
    return lower_odm_read(tree, description, share_inside(tree, odm->read.get()), std::move(label),
                          target);
  }
  if (const auto* external = std::get_if<bound::External>(&node)) {
    if (external->binding.kind == binder::ExternalKind::Window) {
      return lower_bound_window(tree, description, external->binding, std::move(label), target);
    }
    if (external->binding.kind == binder::ExternalKind::ProjectCall) {
      return lower_project_call(tree, description, external->binding, std::move(label), target);
    }
    return std::unexpected(unsupported_at("external binding outside the plan", position));
  }
  if (const auto* named = std::get_if<bound::NamedValue>(&node)) {
    // Only a plain read of the driver's own field has a plan form here; a
    // read through a filter or range of the entry has none yet.
    const std::optional<std::uint64_t> field = driver_field_of_entry(tree, description, named->entry);
    if (field.has_value() && !named->filter && !named->range) {
      return make_node(analysed::NodeKind::SourceFieldRead, std::move(label),
                       analysed::node::SourceFieldRead{*field}, target);
    }
    return std::unexpected(unsupported_at("named value outside the plan", position));
  }
  if (std::holds_alternative<bound::NameText>(node)) {
    return std::unexpected(unsupported_at("named value outside the plan", position));
  }
  // A description is made only when every derivation bound.
  internal_error("an unbound derivation in a dataset description");
}

// The entry of the substitute the derivation of `column` of a nested
// declaration declares for a value its type cannot hold, if it declares
// one; its handler is named after the declaring entry.
std::optional<std::uint64_t> nested_substitute(std::span<const UnconvertibleSubstitute> substitutes,
                                               std::uint64_t column,
                                               analysed::AnalyzedDeclaration& nested) {
  const auto declared = std::ranges::find(substitutes, column, &UnconvertibleSubstitute::column);
  if (declared == substitutes.end()) return std::nullopt;
  nested.unconvertible_entries.push_back(
      analysed::UnconvertibleEntry{declared->spec_path + ".unconvertible", declared->value});
  return nested.unconvertible_entries.size() - 1;
}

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

// The name a template's derivations read its driving record's fields by:
// the driving intermediate's id, else the driving input's name.
std::string_view driving_dataset(const rows::DatasetDescription& description,
                                 const rows::DriverPart& driver,
                                 std::optional<std::size_t> driver_input) {
  if (const auto* source = std::get_if<rows::driver_part::Source>(&driver)) {
    if (source->source < description.bound_sources.size()) {
      const binder::BoundSource& entry = description.bound_sources[source->source];
      if (entry.base == binder::SourceBase::Named && entry.lookup.has_value()) {
        return entry.lookup->id;
      }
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

std::expected<analysed::TemplateDerivation, ResolutionError> lower_template_derivation(
    const rows::DatasetDescription& description, std::span<const std::uint8_t> column_kinds,
    SharedDictionaries& dictionaries, const rows::BoundTemplateDerivation& bound,
    std::optional<std::size_t> driver_input, std::string_view driver_dataset,
    analysed::AnalyzedDeclaration& declaration,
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
    if (source->source < description.bound_sources.size() &&
        description.bound_sources[source->source].base == binder::SourceBase::Named) {
      QUELT_ASSIGN_OR_RETURN(
          const DrivingIntermediate driving,
          driving_intermediate(description, source->source, row_position, declaration));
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

}  // namespace

std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, ResolutionError>
lower_dataset_description(std::shared_ptr<const rows::DatasetDescription> description,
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
                                                       driver_input, driver_dataset, *declaration,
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
    bool own_source_rows = false;
    if (!templates.empty() && templates.front() < description->row_templates.size()) {
      const rows::DriverPart& driver = description->row_templates[templates.front()].driver;
      driver_input = driving_input(*description, driver);
      driver_dataset = driving_dataset(*description, driver, driver_input);
      own_source_rows = drives_own_source(driver);
    }
    QUELT_ASSIGN_OR_RETURN(analysed::TemplateDerivation lowered,
                           lower_template_derivation(*description, column_kinds, dictionaries,
                                                     bound, driver_input, driver_dataset,
                                                     *declaration, odm_scopes, std::nullopt,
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

}  // namespace quelt::resolved
