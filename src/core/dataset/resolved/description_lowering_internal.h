// What the lowering of a dataset description shares between its files:
// the scope a derivation tree is lowered against, the dictionaries shared
// across the trees, and the steps that one file lowers for another. Only
// the files of the description's lowering include it.
#pragma once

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

  // What one derivation tree is lowered against: the description that owns
  // it (every shared payload keeps it alive), the catalogued position it
  // derives, which names it in a refusal, and that column's name and kind,
  // which a mapping at the root converts its substitutes to.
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
  // The declared source of the pair relation whose records drive the rows:
  // its fields are read in place, at their positions among the pair's
  // exposed fields. None for any other driver.
  std::optional<std::size_t> driver_pair{};
};

// A payload that lives inside the shared tree, shared through the tree's
// owner rather than copied.
template <class T>
std::shared_ptr<const T> share_inside(const TreeScope& tree, const T* payload) {
  return std::shared_ptr<const T>(tree.root, payload);
}

// The children a node's lowering waits for, with the labels they take.
struct Child {
  const binder::BoundDerivation* node = nullptr;
  std::string_view label;
};

using LoweredNodes = std::unordered_map<const binder::BoundDerivation*, analysed::NodeRef>;

// The reads and references of a tree (description_reads.cc).
bool donor_current_column(const TreeScope& tree, std::uint64_t position);

std::expected<std::vector<analysed::Reference>, ResolutionError> donor_references(
    const TreeScope& tree, std::vector<analysed::Reference> references);

std::optional<std::size_t> base_input_index(const rows::DatasetDescription& description);

std::optional<std::size_t> range_driver_input(const TreeScope& tree,
                                              const rows::DatasetDescription& description);

bool reads_driving_record(const TreeScope& tree, const rows::DatasetDescription& description,
                          std::uint64_t source);

analysed::NodeRef make_node(analysed::NodeKind kind, std::string label,
                            analysed::NodePayload payload, std::uint64_t target);

std::expected<analysed::Reference, ResolutionError> lookup_field_reference(
    const TreeScope& tree, const rows::DatasetDescription& description, std::size_t source,
    std::uint64_t field);

std::expected<analysed::Reference, ResolutionError> output_row_lookup_field(
    const rows::DatasetDescription& description, SharedDictionaries& dictionaries,
    analysed::AnalyzedDeclaration& declaration, std::size_t source, std::uint64_t field,
    std::uint64_t position);

std::expected<analysed::NodeRef, ResolutionError> lookup_field_read(
    const TreeScope& tree, const rows::DatasetDescription& description, std::size_t source,
    std::uint64_t field, std::string label, std::uint64_t target);

std::expected<analysed::NodeRef, ResolutionError> donor_read_node(const TreeScope& tree,
                                                                  std::uint64_t position,
                                                                  std::string label,
                                                                  std::uint64_t target);

std::optional<std::uint64_t> driver_field_of_entry(const TreeScope& tree,
                                                   const rows::DatasetDescription& description,
                                                   std::uint64_t entry);

std::optional<analysed::Reference> other_input_join_reference(
    const TreeScope& tree, const rows::DatasetDescription& description, std::size_t source,
    std::uint64_t field);

std::optional<std::expected<analysed::NodeRef, ResolutionError>> donor_lookup_read(
    const TreeScope& tree, std::uint64_t source, std::uint64_t field, std::string& label,
    std::uint64_t target);

std::expected<analysed::Reference, ResolutionError> read_reference(
    const TreeScope& tree, const rows::DatasetDescription& description,
    const binder::BoundRead& read);

std::expected<std::vector<analysed::Reference>, ResolutionError> read_references(
    const TreeScope& tree, const rows::DatasetDescription& description,
    std::span<const binder::BoundRead> reads);

std::expected<std::vector<analysed::Reference>, ResolutionError> flag_references(
    const TreeScope& tree, const rows::DatasetDescription& description,
    std::span<const binder::FlagReference> names);

analysed::PredicateRef make_predicate(std::shared_ptr<const BoundExpression> expression,
                                      std::string_view fallback_text,
                                      std::vector<analysed::Reference> references);

// The walk over one node (description_nodes.cc).
std::vector<Child> children_of(const binder::BoundDerivation& node);

const analysed::NodeRef& lowered_child(const LoweredNodes& lowered,
                                       const binder::BoundDerivation* node);

std::expected<analysed::NodeRef, ResolutionError> lower_node(
    const TreeScope& tree, const rows::DatasetDescription& description, const LoweredNodes& lowered,
    const binder::BoundDerivation& node, std::string_view label_view, std::uint64_t target,
    bool root);

std::optional<std::uint64_t> nested_substitute(std::span<const UnconvertibleSubstitute> substitutes,
                                               std::uint64_t column,
                                               analysed::AnalyzedDeclaration& nested);

// Nodes over other records (description_relations.cc).
SortOrder selection_sort_order(bool descending, NullsPlacement nulls);

std::expected<analysed::NodeRef, ResolutionError> lower_aggregate(
    const TreeScope& tree, const rows::DatasetDescription& description,
    const std::shared_ptr<const BoundAggregate>& aggregate, std::string label,
    std::uint64_t target);

std::expected<analysed::NodeRef, ResolutionError> lower_odm_read(
    const TreeScope& tree, const rows::DatasetDescription& description,
    std::shared_ptr<const binder::OdmItemRead> bound, std::string label, std::uint64_t target);

std::expected<analysed::NodeRef, ResolutionError> lower_bound_window(
    const TreeScope& tree, const rows::DatasetDescription& description,
    binder::ExternalBinding binding, std::string label, std::uint64_t target);

std::expected<analysed::NodeRef, ResolutionError> lower_joined_read(
    const TreeScope& tree, const rows::DatasetDescription& description,
    const binder::source_read::JoinedRead& joined, std::string label, std::uint64_t target);

// Lookup and pair regions (description_lookups.cc).
std::expected<void, ResolutionError> add_lookup_derivations(
    const TreeScope& tree, const rows::DatasetDescription& description, const BoundLookup& lookup,
    analysed::BoundIntermediate& intermediate);

ResolutionStatus add_verified_lookups(const rows::DatasetDescription& description,
                                      SharedDictionaries& dictionaries,
                                      analysed::AnalyzedDeclaration& declaration,
                                      std::uint64_t position);

ResolutionStatus lower_pair_relations(const rows::DatasetDescription& description,
                                      SharedDictionaries& dictionaries,
                                      analysed::AnalyzedDeclaration& declaration);

// The tree walk and the row templates (description_lowering.cc).
std::expected<analysed::NodeRef, ResolutionError> lower_tree(
    const TreeScope& tree, const rows::DatasetDescription& description, std::string_view label);

std::shared_ptr<const std::vector<analysed::OdmTemplateScope>> odm_template_scopes(
    const rows::DatasetDescription& description);

std::optional<analysed::Reference> input_joined_reference(
    const rows::DatasetDescription& description, std::size_t input, std::uint64_t field,
    std::optional<std::span<const rows::BoundTemplateDerivation>> derived);

}  // namespace quelt::resolved::description_lowering
