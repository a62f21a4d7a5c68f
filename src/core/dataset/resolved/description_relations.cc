// The nodes of a derivation tree that read other records: aggregates,
// odm reads, windows and reads through an input's implicit join.

#include "core/dataset/resolved/description_lowering_internal.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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

// The input slot after the declared inputs at which the declaration holds
// the exposed fields of the pair relation called `name`, with those
// fields' names; none for any other name.
std::optional<std::pair<std::size_t, std::vector<std::string>>> pair_relation_slot(
    const rows::DatasetDescription& description, const analysed::AnalyzedDeclaration* declaration,
    std::string_view name) {
  if (declaration == nullptr) return std::nullopt;
  const auto pair = std::ranges::find_if(description.bound_sources, [&](const auto& entry) {
    return entry.base == binder::SourceBase::Record && entry.name == name;
  });
  if (pair == description.bound_sources.end()) return std::nullopt;
  for (std::size_t slot = description.input_columns.size(); slot < declaration->inputs.size();
       ++slot) {
    if (declaration->inputs[slot].name != name) continue;
    std::vector<std::string> fields;
    for (const binder::ColumnEntry& column : pair->columns) fields.push_back(column.name);
    if (fields.size() != declaration->inputs[slot].fields.size()) return std::nullopt;
    return std::pair{slot, std::move(fields)};
  }
  return std::nullopt;
}

}  // namespace

// The sort order of a term over donor fields: without a declared placement
// missing values sort first when ascending and last when descending.
SortOrder selection_sort_order(bool descending, NullsPlacement nulls) {
  const bool missing_first =
      nulls == NullsPlacement::First || (nulls == NullsPlacement::Unspecified && !descending);
  return SortOrder{descending, missing_first};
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
    // A grouped template driven by a pair relation reduces its group of
    // pair records, which the declaration holds as an input after the
    // declared ones.
    std::optional<std::pair<std::size_t, std::vector<std::string>>> pair;
    if (!input && aggregate->grouped_row_keys.has_value()) {
      pair = pair_relation_slot(description, tree.lookups, *aggregate->relation);
    }
    if (!input && !pair) return refused("aggregate relation outside the plan");
    // The reducer names the fields by the relation's name: the input's, or
    // the driving intermediate's or pair relation's.
    relation_name = *aggregate->relation;
    if (pair) {
      input = pair->first;
      fields = std::move(pair->second);
    } else {
      relation_input = *input;
      const binder::InputEntry& relation = description.input_columns[*input];
      for (const binder::ColumnEntry& column : relation.columns) fields.push_back(column.name);
    }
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
    // The driving record's fields: a pair relation's exposed ones, or the
    // driving input's.
    std::span<const binder::ColumnEntry> columns;
    const std::optional<std::size_t> driver = range_driver_input(tree, description);
    if (tree.driver_pair && *tree.driver_pair < description.bound_sources.size()) {
      columns = description.bound_sources[*tree.driver_pair].columns;
    } else if (driver && *driver < description.input_columns.size()) {
      columns = description.input_columns[*driver].columns;
    } else {
      return std::unexpected(unsupported_at("window over the driving record's fields outside the plan",
                                            tree.position));
    }
    for (const auto& [name, id] : window->qualified_reads) {
      const std::string_view column = std::string_view(name).substr(name.find('.') + 1);
      const auto field = std::find_if(columns.begin(), columns.end(),
                                      [&](const binder::ColumnEntry& entry) { return entry.name == column; });
      if ((id & ~kQualifiedWindowRead) != local_values.size() || field == columns.end()) {
        return std::unexpected(unsupported_at("window read of the driving record outside the plan",
                                              tree.position));
      }
      const auto position = static_cast<std::uint64_t>(field - columns.begin());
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

}  // namespace quelt::resolved::description_lowering
