#include "core/dataset/resolved/description_intermediates.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/expression/bound_expression.h"
#include "core/result.h"
#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/row_analysis/dataset_description.h"

namespace quelt::resolved {

namespace {

using LookupRefusal = std::unexpected<ResolutionError>;

LookupRefusal lookup_refusal(const BoundLookup& lookup, std::string_view what,
                             std::uint64_t position) {
  return LookupRefusal(unsupported_at("lookup " + lookup.id + " " + std::string(what), position));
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

// A key entry matched against the reading row: a column of the row by its
// position among the output columns, or a literal.
std::expected<analysed::MatchTerm, ResolutionError> lookup_key_term(const BoundLookup& lookup,
                                                                    const BoundLookupKey& key,
                                                                    std::uint64_t position) {
  analysed::MatchTerm term;
  term.key_position = key.field;
  const KeyReference* reference = nullptr;
  if (const auto* same = std::get_if<key_binding::SameNameColumn>(&key.binding)) {
    reference = &same->reference;
  } else if (const auto* named = std::get_if<key_binding::NameColumn>(&key.binding)) {
    reference = &named->reference;
  } else if (const auto* literal = std::get_if<key_binding::Literal>(&key.binding)) {
    if (!literal->value.has_value()) return lookup_refusal(lookup, "key without a value", position);
    term.form = analysed::MatchTerm::Form::Literal;
    term.literal = *literal->value;
    return term;
  }
  // A dotted name reads a dataset's field, which the reading row need not
  // hold; expressions and padded keys have no plan form here.
  if (reference == nullptr || reference->field) {
    return lookup_refusal(lookup, "key outside the plan", position);
  }
  term.form = analysed::MatchTerm::Form::ColumnA;
  term.position = reference->word;
  return term;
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
// has no plan form here and is refused.
std::expected<analysed::DonorFilter, ResolutionError> lookup_filter(const BoundLookup& lookup,
                                                                    std::string_view donor_name,
                                                                    std::uint64_t position) {
  const BoundLookupFilter& filter = *lookup.filter;
  if (filter.predicate == nullptr || filter.reads_current) {
    return lookup_refusal(lookup, "filter over the reading row outside the plan", position);
  }
  analysed::DonorFilter lowered;
  // One read per distinct name, in first-occurrence order, as the
  // predicate numbers them.
  for (const std::string& name : filter.predicate->identifiers) {
    const std::optional<std::uint64_t> field = donor_filter_field(lookup, donor_name, name);
    if (!field) return lookup_refusal(lookup, "filter name outside the plan", position);
    lowered.reads.push_back(analysed::FilterRead{0, *field});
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
    selection.order.push_back(analysed::OrderTerm{
        term.field, static_cast<std::uint16_t>((term.descending ? 1U : 0U) |
                                               (term.nulls_first ? 0x100U : 0U))});
  }
  selection.keep = lookup.keep == KeepPolicy::Last ? 1 : 0;
  return selection;
}

std::expected<analysed::BoundIntermediate, ResolutionError> lookup_intermediate(
    const BoundLookup& lookup, const analysed::AnalyzedDeclaration& declaration,
    std::uint64_t position) {
  if (lookup.donor == IntermediateDonorKind::SelfRows) {
    return lookup_refusal(lookup, "over the output rows outside the plan", position);
  }
  // Derivations over the donor's record (the ones before them, and the
  // reading row's record) are completed in a region of their own.
  if (lookup.derived == nullptr && lookup.fields.size() != lookup.donor_field_count) {
    return lookup_refusal(lookup, "with derivations outside the plan", position);
  }
  if (lookup.nearest.has_value() || lookup.range.has_value()) {
    return lookup_refusal(lookup, "with a range or nearest clause outside the plan", position);
  }
  if (!lookup.verifications.empty()) {
    return lookup_refusal(lookup, "with verifications outside the plan", position);
  }
  if (lookup.input >= declaration.inputs.size() ||
      declaration.inputs[lookup.input].fields.size() != lookup.donor_field_count ||
      lookup.fields.size() < lookup.donor_field_count) {
    return lookup_refusal(lookup, "over a donor outside the plan", position);
  }
  analysed::BoundIntermediate intermediate;
  intermediate.name = lookup.id;
  intermediate.dataset_form = 0;
  intermediate.input = lookup.input;
  for (const BoundLookupKey& key : lookup.keys) {
    QUELT_ASSIGN_OR_RETURN(analysed::MatchTerm term, lookup_key_term(lookup, key, position));
    intermediate.key.push_back(std::move(term));
  }
  if (lookup.filter.has_value()) {
    QUELT_ASSIGN_OR_RETURN(intermediate.filter,
                           lookup_filter(lookup, declaration.inputs[lookup.input].name, position));
  }
  if (lookup.keep != KeepPolicy::None) intermediate.selection = lookup_selection(lookup);
  intermediate.absent = lookup.absent;
  intermediate.require_match = lookup.require_match;
  return intermediate;
}

}  // namespace

bool is_declared_lookup(const rows::DatasetDescription& description, std::size_t source) {
  return bound_lookup_at(description, source) != nullptr;
}

const BoundLookup* declared_bound_lookup(const rows::DatasetDescription& description,
                                         std::size_t source) {
  return bound_lookup_at(description, source);
}

std::expected<std::uint64_t, ResolutionError> declared_lookup(
    const rows::DatasetDescription& description, std::size_t source, std::uint64_t position,
    analysed::AnalyzedDeclaration& declaration) {
  const BoundLookup* lookup = bound_lookup_at(description, source);
  if (lookup == nullptr) {
    return std::unexpected(unsupported_at("source column read outside the plan", position));
  }
  for (std::uint64_t known = 0; known < declaration.intermediates.size(); ++known) {
    if (declaration.intermediates[known].name == lookup->id) return known;
  }
  QUELT_ASSIGN_OR_RETURN(analysed::BoundIntermediate intermediate,
                         lookup_intermediate(*lookup, declaration, position));
  declaration.intermediates.push_back(std::move(intermediate));
  return declaration.intermediates.size() - 1;
}

}  // namespace quelt::resolved
