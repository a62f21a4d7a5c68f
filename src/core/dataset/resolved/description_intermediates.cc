#include "core/dataset/resolved/description_intermediates.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/calls/resolved_call.h"
#include "core/calls/temporal_options.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/refusal_placement.h"
#include "core/dataset/temporal_operation.h"
#include "core/expression/bound_expression.h"
#include "core/result.h"
#include "core/specification/binder/relation_predicates.h"
#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/pairs/pair_expressions.h"
#include "core/specification/pairs/bound_pair.h"
#include "core/specification/row_analysis/dataset_description.h"

namespace quelt::resolved {

namespace {

using LookupRefusal = std::unexpected<ResolutionError>;

// The refusal names no place: the clause or the lookup that holds it
// places it.
LookupRefusal lookup_refusal(const BoundLookup& lookup, std::string_view what,
                             std::uint64_t position) {
  return LookupRefusal(unsupported_at("lookup " + lookup.id + " " + std::string(what), position));
}

LookupRefusal lookup_refusal_at(const BoundLookup& lookup, std::string_view what,
                                std::uint64_t position, std::string_view spec_path) {
  return LookupRefusal(placed_at(lookup_refusal(lookup, what, position).error(), spec_path));
}

// The bound lookup behind the declared source at `source`; none for an
// input, a pair relation, an intermediate that did not bind, or one read
// by the rows it drives only.
const BoundLookup* bound_lookup_at(const rows::DatasetDescription& description,
                                   std::size_t source) {
  if (description.intermediates == nullptr || source >= description.bound_sources.size() ||
      source < description.input_columns.size()) {
    return nullptr;
  }
  const binder::BoundSource& entry = description.bound_sources[source];
  if (!entry.lookup.has_value() || entry.lookup->keys.empty()) return nullptr;
  const std::size_t intermediate = source - description.input_columns.size();
  if (intermediate >= description.intermediates->size()) return nullptr;
  const BoundLookup* lookup = (*description.intermediates)[intermediate].as_lookup();
  if (lookup == nullptr || lookup->id != entry.lookup->id) return nullptr;
  return lookup;
}

// A value matched against the donor field at `key_position`: a column of
// the reading row by its position among the output columns, a field of the
// record driving the row when `record_name` names it (`LB.LBTESTCD` with
// `record_name` LB), or a literal. `what` names the value in a refusal.
std::expected<analysed::MatchTerm, ResolutionError> lookup_match_term(
    const BoundLookup& lookup, const KeyBinding& binding, std::uint64_t key_position,
    std::string_view what, std::string_view record_name, std::uint64_t position) {
  analysed::MatchTerm term;
  term.key_position = key_position;
  const KeyReference* reference = nullptr;
  if (const auto* same = std::get_if<key_binding::SameNameColumn>(&binding)) {
    reference = &same->reference;
  } else if (const auto* named = std::get_if<key_binding::NameColumn>(&binding)) {
    reference = &named->reference;
  } else if (const auto* literal = std::get_if<key_binding::Literal>(&binding)) {
    if (!literal->value.has_value()) {
      return lookup_refusal(lookup, std::string(what) + " without a value", position);
    }
    term.form = analysed::MatchTerm::Form::Literal;
    term.literal = *literal->value;
    return term;
  }
  // Expressions and padded keys have no plan form here.
  if (reference == nullptr) {
    return lookup_refusal(lookup, std::string(what) + " outside the plan", position);
  }
  if (reference->field) {
    // A dotted name reads a dataset's field, which only the record driving
    // the reading row holds.
    const std::string_view name = reference->name;
    const std::size_t dot = name.find('.');
    if (record_name.empty() || dot == std::string_view::npos || name.substr(0, dot) != record_name) {
      return lookup_refusal(lookup, std::string(what) + " over another record outside the plan",
                            position);
    }
    term.form = analysed::MatchTerm::Form::ColumnA;
    term.source = std::string(record_name);
    term.position = reference->word;
    return term;
  }
  term.form = analysed::MatchTerm::Form::ColumnA;
  term.position = reference->word;
  return term;
}

// `nearest`: the `to` value of the reading row, matched like a key against
// the measured field, and the difference between the two in the declared
// unit, counted from the field to `to`.
std::expected<analysed::Nearest, ResolutionError> lookup_nearest(const BoundLookup& lookup,
                                                                 std::string_view record_name,
                                                                 std::uint64_t position) {
  const BoundNearestSelection& selection = *lookup.nearest;
  const BoundNearest& nearest = selection.nearest;
  if (nearest.source >= lookup.fields.size()) {
    return lookup_refusal(lookup, "nearest source outside its fields", position);
  }
  analysed::Nearest lowered;
  auto to = lookup_match_term(lookup, nearest.to, nearest.source, "nearest value", record_name,
                              position);
  if (!to) return std::unexpected(placed_at(std::move(to).error(), selection.to_path));
  lowered.to = *std::move(to);
  lowered.source = nearest.source;
  lowered.datetime = selection.datetime_source;
  lowered.spec_path = selection.spec_path;
  // The unit's kind is the difference's verb: dates count calendar units,
  // datetimes elapsed ones.
  std::optional<TemporalVerb> verb;
  const auto* calendar = std::get_if<CalendarUnit>(&nearest.unit);
  const auto* elapsed = std::get_if<ElapsedUnit>(&nearest.unit);
  if (!selection.datetime_source && calendar != nullptr) {
    verb = TemporalVerb::with_calendar_unit(TemporalVerbCode::DiffDatesClosedRight, *calendar);
  } else if (selection.datetime_source && elapsed != nullptr) {
    verb = TemporalVerb::with_elapsed_unit(TemporalVerbCode::DiffDateTimes, *elapsed);
  }
  if (!verb) return lookup_refusal(lookup, "nearest unit outside its source's units", position);
  auto difference = new_temporal_operation(*verb, {lookup.fields[nearest.source].name, "to"},
                                           selection.spec_path);
  if (!difference) return lookup_refusal(lookup, "nearest without its difference", position);
  lowered.difference = std::make_shared<const TemporalVerbCall>(*std::move(difference));
  return lowered;
}

// The donor field a filter name reads: `DONOR.FIELD` or the bare field.
std::optional<std::uint64_t> donor_filter_field(const BoundLookup& lookup,
                                                std::string_view donor_name,
                                                std::string_view name) {
  const std::string prefix = std::string(donor_name) + ".";
  if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  for (std::uint64_t field = 0; field < lookup.donor_field_count && field < lookup.fields.size();
       ++field) {
    if (lookup.fields[field].name == name) return field;
  }
  return std::nullopt;
}

// The lookup's filter over its donor's records. A name of the reading row
// reads a field of the record driving it (`DM.AGE` with `record_name` DM),
// handed in for each row as a current field; any other record is not at
// hand where the filter runs, and is refused.
// `region_columns`: the lookup belongs to the region completing another
// lookup's derivations, whose current record is that lookup's donor record
// widened by its derivations: a current-record read names a column of the
// region.
std::expected<analysed::DonorFilter, ResolutionError> lookup_filter(const BoundLookup& lookup,
                                                                    std::string_view donor_name,
                                                                    std::string_view record_name,
                                                                    std::uint64_t position,
                                                                    bool region_columns = false) {
  const BoundLookupFilter& filter = *lookup.filter;
  const auto refused = [&] {
    return lookup_refusal_at(lookup, "filter over the reading row outside the plan", position,
                             filter.spec_path);
  };
  if (filter.predicate == nullptr) return refused();
  if (filter.reads_current && record_name.empty() && !region_columns) return refused();
  analysed::DonorFilter lowered;
  // One read per distinct name, in first-occurrence order, as the
  // predicate numbers them.
  for (const std::string& name : filter.predicate->identifiers) {
    if (const std::optional<std::uint64_t> field = donor_filter_field(lookup, donor_name, name)) {
      lowered.reads.push_back(analysed::FilterRead{analysed::FilterReadTag::RecordField, *field});
      continue;
    }
    const auto current = std::find_if(filter.reads.begin(), filter.reads.end(),
                                      [&](const CurrentRowRead& read) { return read.name == name; });
    if (current == filter.reads.end()) {
      return lookup_refusal(lookup, "filter name outside the plan", position);
    }
    if (current->source != 0) return refused();
    lowered.reads.push_back(analysed::FilterRead{analysed::FilterReadTag::CurrentValue,
                                                     lowered.current_fields.size()});
    const auto tag =
        region_columns ? analysed::Reference::Tag::Column : analysed::Reference::Tag::Operand;
    lowered.current_fields.push_back(analysed::Reference{tag, current->field, 0, nullptr});
  }
  auto predicate = std::make_shared<analysed::Predicate>();
  predicate->expression = filter.predicate;
  predicate->text =
      !filter.predicate->spec_path.empty() ? filter.predicate->spec_path : filter.spec_path;
  lowered.predicate = std::move(predicate);
  return lowered;
}

// `order_by` with `keep`: the donor fields ordered, missing values placed
// as bound, and which record of the ordered matches is kept.
analysed::Selection lookup_selection(const BoundLookup& lookup) {
  analysed::Selection selection;
  for (const BoundOrderTerm& term : lookup.order) {
    selection.order.push_back(
        analysed::OrderTerm{term.field, SortOrder{term.descending, term.nulls_first}});
  }
  selection.keep = lookup.keep == KeepPolicy::Last ? KeepPolicy::Last : KeepPolicy::First;
  return selection;
}

// The `unique` verifications of a lookup or a pair over its records: a
// warning's findings reach the run's result, an error fails the run.
void append_intermediate_verifications(std::span<const BoundUniqueVerification> verifications,
                                       analysed::BoundIntermediate& intermediate) {
  for (const BoundUniqueVerification& verification : verifications) {
    intermediate.verifications.push_back(analysed::IntermediateVerification{
        verification.spec_path, verification.fields, verification.id, verification.word,
        verification.severity});
  }
}

std::expected<analysed::BoundIntermediate, ResolutionError> lookup_intermediate(
    const BoundLookup& lookup, const analysed::AnalyzedDeclaration& declaration,
    std::string_view record_name, std::uint64_t position) {
  const bool self_rows = lookup.donor == IntermediateDonorKind::SelfRows;
  // Derivations over the donor's record (the ones before them, and the
  // reading row's record) are completed in a region of their own.
  if (lookup.derived == nullptr && lookup.fields.size() != lookup.donor_field_count) {
    return lookup_refusal(lookup, "with derivations outside the plan", position);
  }
  analysed::BoundIntermediate intermediate;
  intermediate.name = lookup.id;
  std::string_view donor_name;
  if (self_rows) {
    // The output rows completed so far: their fields are the declared
    // columns, in the order the region holds them.
    if (lookup.donor_field_count != declaration.column_names.size() ||
        !std::ranges::equal(std::span(lookup.fields).first(lookup.donor_field_count),
                            declaration.column_names, {}, &IntermediateField::name)) {
      return lookup_refusal(lookup, "over output rows outside the plan", position);
    }
    intermediate.dataset_form = RelationSourceKind::SelfRows;
    donor_name = "SELF";
  } else {
    if (lookup.input >= declaration.inputs.size() ||
        declaration.inputs[lookup.input].fields.size() != lookup.donor_field_count ||
        lookup.fields.size() < lookup.donor_field_count) {
      return lookup_refusal(lookup, "over a donor outside the plan", position);
    }
    intermediate.dataset_form = RelationSourceKind::Input;
    intermediate.input = lookup.input;
    donor_name = declaration.inputs[lookup.input].name;
  }
  for (const BoundLookupKey& key : lookup.keys) {
    auto term = lookup_match_term(lookup, key.binding, key.field, "key", record_name, position);
    if (!term) return std::unexpected(placed_at(std::move(term).error(), key.spec_path));
    intermediate.key.push_back(*std::move(term));
  }
  if (lookup.range.has_value()) {
    QUELT_ASSIGN_OR_RETURN(intermediate.range, bound_range_of(*lookup.range, position));
  }
  if (lookup.nearest.has_value()) {
    QUELT_ASSIGN_OR_RETURN(intermediate.nearest, lookup_nearest(lookup, record_name, position));
  }
  if (lookup.filter.has_value()) {
    QUELT_ASSIGN_OR_RETURN(intermediate.filter,
                           lookup_filter(lookup, donor_name, record_name, position));
  }
  if (lookup.keep != KeepPolicy::None) intermediate.selection = lookup_selection(lookup);
  append_intermediate_verifications(lookup.verifications, intermediate);
  intermediate.absent = lookup.absent;
  intermediate.require_match = lookup.require_match;
  return intermediate;
}

LookupRefusal pair_refusal(const BoundPairRelation& pair, std::string_view what,
                           std::uint64_t position) {
  return LookupRefusal(
      placed_at(unsupported_at("pair " + pair.id + " " + std::string(what), position), pair.spec_path));
}

// The input whose records an intermediate side reads whole: a lookup of
// an input that matches no row and neither filters, orders, selects,
// verifies nor widens the records, whose fields are the input's own. None
// for any other intermediate.
std::optional<std::uint64_t> whole_input_of_side(std::span<const BoundIntermediate> intermediates,
                                                 const BoundPairSide& side) {
  if (side.index >= intermediates.size()) return std::nullopt;
  const BoundLookup* lookup = intermediates[side.index].as_lookup();
  if (lookup == nullptr || lookup->id != side.name ||
      lookup->donor == IntermediateDonorKind::SelfRows || !lookup->keys.empty() ||
      lookup->range.has_value() || lookup->nearest.has_value() || lookup->filter.has_value() ||
      lookup->keep != KeepPolicy::None || !lookup->order.empty() || lookup->derived != nullptr ||
      !lookup->verifications.empty() || lookup->require_match ||
      lookup->fields.size() != lookup->donor_field_count) {
    return std::nullopt;
  }
  return lookup->input;
}

// A side of the pair: a declared input, found by its name among the
// declaration's inputs, or an intermediate that reads one whole, with the
// fields the pair record holds.
std::expected<analysed::PairSide, ResolutionError> pair_side(
    const BoundPairRelation& pair, const BoundPairSide& side,
    std::span<const BoundIntermediate> intermediates,
    const analysed::AnalyzedDeclaration& declaration, std::uint64_t position) {
  std::string_view input_name = side.name;
  if (side.kind == PairSideKind::Intermediate) {
    const std::optional<std::uint64_t> whole = whole_input_of_side(intermediates, side);
    if (!whole || *whole >= declaration.inputs.size()) {
      return pair_refusal(pair, "with a side over an intermediate outside the plan", position);
    }
    input_name = declaration.inputs[*whole].name;
  }
  for (std::uint64_t input = 0; input < declaration.inputs.size(); ++input) {
    if (declaration.inputs[input].name != input_name) continue;
    for (const std::uint64_t field : side.positions) {
      if (field >= declaration.inputs[input].fields.size()) {
        return pair_refusal(pair, "with a side field outside its input", position);
      }
    }
    return analysed::PairSide{input, side.positions};
  }
  return pair_refusal(pair, "with a side outside the inputs", position);
}

// The pair's filter over its joined records: one read of the record per
// distinct name, in first-occurrence order, as the predicate numbers them.
std::expected<analysed::DonorFilter, ResolutionError> pair_filter(const BoundPairRelation& pair,
                                                                  const binder::BoundPredicate& bound,
                                                                  std::uint64_t position) {
  if (bound.expression == nullptr) return pair_refusal(pair, "filter without its predicate", position);
  analysed::DonorFilter lowered;
  for (const std::string& name : bound.expression->identifiers) {
    const auto read = std::find_if(bound.reads.begin(), bound.reads.end(),
                                   [&](const binder::BoundRead& entry) { return entry.name == name; });
    if (read == bound.reads.end()) return pair_refusal(pair, "filter name outside the plan", position);
    lowered.reads.push_back(
        analysed::FilterRead{analysed::FilterReadTag::RecordField, read->target});
  }
  auto predicate = std::make_shared<analysed::Predicate>();
  predicate->expression = bound.expression;
  predicate->text = pair.spec_path + ".filter";
  lowered.predicate = std::move(predicate);
  return lowered;
}

}  // namespace

std::expected<analysed::Range, ResolutionError> bound_range_of(
    const BoundRange& range, std::uint64_t position, std::optional<std::size_t> driver_input) {
  analysed::Range lowered;
  if (const auto* column = std::get_if<variable_reference::Column>(&range.value_reference)) {
    lowered.value = analysed::Reference{analysed::Reference::Tag::Column, column->column, 0, nullptr};
  } else if (const auto* field =
                 std::get_if<variable_reference::SourceField>(&range.value_reference);
             field != nullptr &&
             (field->ordinal == 0 || (driver_input && field->ordinal == *driver_input + 1))) {
    lowered.value = analysed::Reference{analysed::Reference::Tag::Operand, field->field, 0, nullptr};
  } else {
    return std::unexpected(unsupported_at("range value outside the plan", position));
  }
  if (range.lower) lowered.lower = analysed::RangeBound{range.lower->name, range.lower->position};
  if (range.upper) lowered.upper = analysed::RangeBound{range.upper->name, range.upper->position};
  return lowered;
}

std::expected<analysed::BoundIntermediate, ResolutionError> pair_relation_intermediate(
    const BoundPairRelation& pair, std::span<const BoundIntermediate> intermediates,
    std::uint64_t position, analysed::AnalyzedDeclaration& declaration) {
  if (pair.pair == nullptr || pair.derivations == nullptr) {
    return pair_refusal(pair, "without its record outside the plan", position);
  }
  const BoundPair& record = *pair.pair;
  analysed::BoundIntermediate intermediate;
  intermediate.name = pair.id;
  intermediate.dataset_form = RelationSourceKind::Pair;
  analysed::PairRecord lowered;
  QUELT_ASSIGN_OR_RETURN(lowered.left,
                         pair_side(pair, record.left, intermediates, declaration, position));
  QUELT_ASSIGN_OR_RETURN(lowered.right,
                         pair_side(pair, record.right, intermediates, declaration, position));
  const std::uint64_t left_count = lowered.left.fields.size();
  const std::uint64_t stored = left_count + lowered.right.fields.size();
  if (record.record_columns.size() != stored) {
    return pair_refusal(pair, "with a record outside the plan", position);
  }
  // Each key entry matches a left column of the record, or a key
  // expression completed after the left columns, against the right column
  // it names, by its record position.
  const std::uint64_t key_values =
      record.key_relation != nullptr ? record.key_relation->expressions.size() : 0;
  for (const PairKey& key : record.keys) {
    const bool value_known = key.value_source == 0
                                 ? key.value_position < left_count
                                 : key.value_source == 1 && key.value_position >= left_count &&
                                       key.value_position - left_count < key_values;
    if (!value_known || key.right_position < left_count || key.right_position >= stored) {
      return pair_refusal(pair, "with a key outside the plan", position);
    }
    analysed::MatchTerm term;
    term.form = analysed::MatchTerm::Form::ColumnB;
    term.source = record.left.name;
    term.position = key.value_position;
    term.key_position = key.right_position;
    intermediate.key.push_back(std::move(term));
    lowered.keys.push_back(analysed::PairKeyText{key.spec_path, key.label});
  }
  if (record.filter != nullptr) {
    QUELT_ASSIGN_OR_RETURN(intermediate.filter, pair_filter(pair, *record.filter, position));
  }
  // Its verifications judge the joined records over the record's columns,
  // derived ones among them, as a lookup's judge its records.
  append_intermediate_verifications(pair.verifications, intermediate);
  lowered.exposed = pair.exposed_positions;
  // The exposed fields are the input a lookup over the pair reads.
  if (record.slot != declaration.inputs.size() ||
      pair.exposed.size() != pair.exposed_positions.size()) {
    return pair_refusal(pair, "at an input slot outside the plan", position);
  }
  analysed::Input input{pair.id, {}};
  for (const IntermediateField& field : pair.exposed) {
    if (field.type > 4) return pair_refusal(pair, "exposing a field of no value kind", position);
    input.fields.push_back(analysed::Field{field.name, analysed::column_type_of_kind(field.type)});
  }
  declaration.inputs.push_back(std::move(input));
  intermediate.pair_record = std::move(lowered);
  return intermediate;
}

bool is_declared_lookup(const rows::DatasetDescription& description, std::size_t source) {
  return bound_lookup_at(description, source) != nullptr;
}

const BoundLookup* declared_bound_lookup(const rows::DatasetDescription& description,
                                         std::size_t source) {
  return bound_lookup_at(description, source);
}

std::expected<std::uint64_t, ResolutionError> declared_lookup(
    const rows::DatasetDescription& description, std::size_t source, std::uint64_t position,
    std::string_view record_name, analysed::AnalyzedDeclaration& declaration) {
  const BoundLookup* lookup = bound_lookup_at(description, source);
  if (lookup == nullptr) {
    return std::unexpected(unsupported_at("source column read outside the plan", position));
  }
  for (std::uint64_t known = 0; known < declaration.intermediates.size(); ++known) {
    const analysed::BoundIntermediate& intermediate = declaration.intermediates[known];
    if (intermediate.name != lookup->id) continue;
    // The record a key term reads is the one of the rows that first read
    // the lookup; rows driven by another record cannot share its matches.
    const auto other_record = [&](const analysed::MatchTerm& term) {
      return term.source.has_value() && *term.source != record_name;
    };
    const bool filter_reads_record = intermediate.filter.has_value() &&
                                     !intermediate.filter->current_fields.empty() &&
                                     record_name.empty();
    if (std::any_of(intermediate.key.begin(), intermediate.key.end(), other_record) ||
        (intermediate.nearest.has_value() && other_record(intermediate.nearest->to)) ||
        filter_reads_record) {
      return lookup_refusal_at(*lookup, "key over another record outside the plan", position,
                               lookup->spec_path);
    }
    return known;
  }
  auto intermediate = lookup_intermediate(*lookup, declaration, record_name, position);
  if (!intermediate) {
    return std::unexpected(placed_at(std::move(intermediate).error(), lookup->spec_path));
  }
  declaration.intermediates.push_back(*std::move(intermediate));
  return declaration.intermediates.size() - 1;
}

std::expected<std::uint64_t, ResolutionError> donor_region_lookup(
    const BoundIntermediate& record, analysed::AnalyzedDeclaration& region,
    std::uint64_t position) {
  const BoundLookup* lookup = record.as_lookup();
  if (lookup == nullptr) {
    return std::unexpected(unsupported_at(
        "intermediate " + record.id() + " read by a lookup's derivations outside the plan",
        position));
  }
  const auto known = std::ranges::find(region.intermediates, lookup->id,
                                       &analysed::BoundIntermediate::name);
  if (known != region.intermediates.end()) {
    return static_cast<std::uint64_t>(known - region.intermediates.begin());
  }
  if (lookup->derived != nullptr || lookup->range.has_value() || lookup->nearest.has_value()) {
    return lookup_refusal_at(*lookup, "read by a lookup's derivations outside the plan",
                             position, lookup->spec_path);
  }
  // The filter's reads of the current record are columns of the region,
  // which the lookup's own lowering does not know of: it is lowered here.
  BoundLookup unfiltered = *lookup;
  unfiltered.filter.reset();
  auto intermediate = lookup_intermediate(unfiltered, region, {}, position);
  if (!intermediate) {
    return std::unexpected(placed_at(std::move(intermediate).error(), lookup->spec_path));
  }
  if (lookup->filter.has_value()) {
    QUELT_ASSIGN_OR_RETURN(intermediate->filter,
                           lookup_filter(*lookup, region.inputs[lookup->input].name, {}, position,
                                         true));
  }
  region.intermediates.push_back(*std::move(intermediate));
  return region.intermediates.size() - 1;
}

}  // namespace quelt::resolved
