/*
 * Turns declared inputs and bound intermediates into the one list of sources in which the
 * derivation binder finds columns, kinds and lookup requirements. intermediate_bound_sources fills
 * the list, inputs first and intermediates after them, and hands each lookup to
 * lookup_bound_source, which adds a record of the keys, the nearest value and the range that a
 * reading row has to supply. That layout is a contract: with n inputs, intermediate i sits at
 * position n + i, and the range reads recorded here name an intermediate by that position.
 */
#include "core/specification/row_analysis/intermediate_sources.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/internal_error.h"
#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/intermediates/range_lookup.h"
#include "core/value/owned_cell.h"

namespace quelt::rows {
namespace {

// A type number is kept as the kind while it lies below kUnknownKind; that number and everything
// above it collapse to kUnknownKind, so the result is at most kUnknownKind.
binder::KindIndex intermediate_field_kind(std::uint8_t type) {
  return type < binder::kUnknownKind ? static_cast<binder::KindIndex>(type) : binder::kUnknownKind;
}

// Entries keep the order of the fields and none is dropped, so an entry's index is its field's
// position. The start of a source extension counts in this order.
std::vector<binder::ColumnEntry> intermediate_field_entries(
    std::span<const IntermediateField> fields) {
  std::vector<binder::ColumnEntry> entries;
  entries.reserve(fields.size());
  for (const IntermediateField& field : fields) {
    entries.push_back(binder::ColumnEntry{field.name, intermediate_field_kind(field.type)});
  }
  return entries;
}

// A name a match value reads: a bare name of the current row by its
// position among the catalogued names, a dotted name as written.
binder::ValueRead match_value_read(const KeyReference& reference) {
  if (!reference.field) {
    return binder::ValueRead{binder::ValueReadForm::RowField, reference.name, reference.word};
  }
  return binder::ValueRead{binder::ValueReadForm::Plain, reference.name, 0};
}

// An absent value and a missing cell both give the empty kind set, since neither says anything
// about the kind; any other cell gives exactly one kind bit.
ValueKinds match_literal_kinds(const std::optional<OwnedCell>& value) {
  if (!value) return ValueKinds{};
  switch (cell_kind(*value)) {
    case CellKind::Missing:
      return ValueKinds{};
    case CellKind::Str:
      return ValueKinds::from_bits(ValueKinds::kStr);
    case CellKind::Int:
      return ValueKinds::from_bits(ValueKinds::kInt);
    case CellKind::Float:
      return ValueKinds::from_bits(ValueKinds::kFloat);
    case CellKind::Bool:
      return ValueKinds::from_bits(ValueKinds::kBool);
    case CellKind::Date:
      return ValueKinds::from_bits(ValueKinds::kDate);
    case CellKind::DateTime:
      return ValueKinds::from_bits(ValueKinds::kDateTime);
  }
  return ValueKinds{};
}

// The match value of one bound key; none for a key that bound nothing.
std::optional<binder::MatchValueBinding> key_match_value(const KeyBinding& binding,
                                                         std::string path,
                                                         std::uint64_t donor_column) {
  // The path and the donor column hold for whichever form follows; the branches below add the form
  // and what it reads.
  binder::MatchValueBinding value;
  value.path = std::move(path);
  value.donor_column = static_cast<std::size_t>(donor_column);
  if (const auto* padded = std::get_if<key_binding::PaddedKey>(&binding)) {
    value.form = binder::MatchValueForm::Text;
    value.reads.push_back(match_value_read(padded->source));
  } else if (const auto* reported = std::get_if<key_binding::PaddedKeyWithFinding>(&binding)) {
    // A padded key that carries a finding is read just like a plain padded one; the finding itself
    // is not passed on here.
    value.form = binder::MatchValueForm::Text;
    value.reads.push_back(match_value_read(reported->source));
  } else if (const auto* unresolved = std::get_if<key_binding::Unresolved>(&binding)) {
    // An unresolved key adds no read: the binder gets its name alone.
    value.form = binder::MatchValueForm::Opaque;
    value.opaque_name = unresolved->name;
  } else if (const auto* expression = std::get_if<key_binding::Expression>(&binding)) {
    QUELT_CHECK(expression->expression != nullptr, "a bound key expression is held");
    value.form = binder::MatchValueForm::Expression;
    // An expression can read several names, so it adds one read per reference, in order and with
    // repeats kept. The other forms add one read or none.
    for (const KeyReference& reference : expression->expression->references) {
      value.reads.push_back(match_value_read(reference));
    }
    value.kinds = expression->expression->keyed.kinds;
  } else if (const auto* same = std::get_if<key_binding::SameNameColumn>(&binding)) {
    value.form = binder::MatchValueForm::Reference;
    value.reads.push_back(match_value_read(same->reference));
  } else if (const auto* named = std::get_if<key_binding::NameColumn>(&binding)) {
    // A value written as a name of its own is named by it in key-kind
    // diagnostics; a same-named list entry by its donor column.
    value.form = binder::MatchValueForm::Reference;
    value.reads.push_back(match_value_read(named->reference));
    value.named_by_read = true;
  } else if (const auto* literal = std::get_if<key_binding::Literal>(&binding)) {
    value.form = binder::MatchValueForm::Literal;
    value.kinds = match_literal_kinds(literal->value);
  } else {
    // The remaining alternatives give no match value, and lookup_bound_source skips them. The
    // record's keys can therefore be fewer than the lookup's, and an index into one list does not
    // fit the other.
    return std::nullopt;
  }
  return value;
}

binder::BoundSource lookup_bound_source(const IntermediatePlan& plan, const BoundLookup& lookup,
                                        std::span<const binder::InputEntry> inputs) {
  binder::BoundSource source;
  source.columns = intermediate_field_entries(lookup.fields);
  // Self rows are tested first, so the input number is not consulted for them. A number past the
  // declared inputs falls back to the lookup's own id.
  if (lookup.donor == IntermediateDonorKind::SelfRows) {
    source.name = "SELF";
  } else if (lookup.input < inputs.size()) {
    source.name = inputs[lookup.input].name;
  } else {
    source.name = lookup.id;
  }
  // The test is whether a column list is present, not whether it holds anything: a present but
  // empty list still makes the source Selected, with no readable position.
  if (lookup.readable_columns) {
    source.base = binder::SourceBase::Selected;
    for (const std::uint64_t column : *lookup.readable_columns) {
      source.readable.push_back(static_cast<std::size_t>(column));
    }
  } else {
    source.base = binder::SourceBase::Named;
  }
  // More fields than the donor has means that derived fields follow the donor's. With 3 donor
  // fields and 5 in all, the extension starts at 3 and positions 3 and 4 are derived; its columns
  // and kinds still list all 5, so positions need no shift.
  if (lookup.fields.size() > lookup.donor_field_count) {
    binder::SourceExtension extension;
    for (const IntermediateField& field : lookup.fields) {
      extension.columns.push_back(field.name);
      extension.kinds.push_back(intermediate_field_kind(field.type));
    }
    extension.start = static_cast<std::size_t>(lookup.donor_field_count);
    for (const IntermediateDerivationEntry& derivation : plan.derivations) {
      extension.derivations.push_back(derivation.name);
    }
    source.extension = std::move(extension);
  }
  source.filtered = lookup.filter.has_value();

  binder::IntermediateLookup record;
  record.id = lookup.id;
  record.path = lookup.spec_path;
  for (const BoundLookupKey& key : lookup.keys) {
    if (auto value = key_match_value(key.binding, key.spec_path, key.field)) {
      record.keys.push_back(*std::move(value));
    }
  }
  if (lookup.nearest) {
    // The `to` value matches the donor field the selection orders by.
    record.nearest_to = key_match_value(lookup.nearest->nearest.to, lookup.nearest->to_path,
                                        lookup.nearest->nearest.source);
  }
  // The position is always answered here, so a range value read through an intermediate takes the
  // Intermediate form. With two inputs, intermediate 1 becomes bound source 3.
  if (lookup.range) {
    // Intermediates follow the declared inputs among the bound sources.
    record.range = range_read_of(*lookup.range, [&](std::uint64_t intermediate) {
      return std::optional<std::uint64_t>(inputs.size() + intermediate);
    });
  }
  // The filter's and the derivations' reads of the current input record
  // name fields of an input's table, not columns of the row: they are read
  // from the record and wait for no column, so they add no row-field read.
  // An intermediate without a `key` is read by the rows it drives only.
  if (!plan.keys) record.key_required_path = lookup.spec_path + ".key";
  source.lookup = std::move(record);
  return source;
}

}  // namespace

// Each pass of either loop adds exactly one source, whatever the state of the intermediate.
// Skipping one would shift every later position and make stored bound-source positions name the
// wrong source.
std::vector<binder::BoundSource> intermediate_bound_sources(
    std::span<const binder::InputEntry> inputs, std::span<const IntermediatePlan> plans,
    std::span<const BoundIntermediate> intermediates) {
  // The second loop indexes both lists with the plan's position, so unequal lengths must stop
  // here.
  QUELT_CHECK_EQ(plans.size(), intermediates.size(), "one bound intermediate per plan");
  std::vector<binder::BoundSource> sources;
  sources.reserve(inputs.size() + intermediates.size());
  for (std::size_t input_idx = 0; input_idx < inputs.size(); ++input_idx) {
    binder::BoundSource source;
    source.base = binder::SourceBase::Input;
    source.name = inputs[input_idx].name;
    source.input_index = input_idx;
    sources.push_back(std::move(source));
  }
  for (std::size_t plan_idx = 0; plan_idx < plans.size(); ++plan_idx) {
    const BoundIntermediate& intermediate = intermediates[plan_idx];
    if (const BoundLookup* lookup = intermediate.as_lookup()) {
      sources.push_back(lookup_bound_source(plans[plan_idx], *lookup, inputs));
      continue;
    }
    // An intermediate that is neither a lookup nor a pair still takes its place in the list, with
    // its id as name and no columns; its base stays as BoundSource starts out.
    binder::BoundSource source;
    source.name = intermediate.id();
    if (intermediate.as_pair() != nullptr) {
      source.base = binder::SourceBase::Record;
      source.columns = intermediate_field_entries(intermediate.fields());
    }
    sources.push_back(std::move(source));
  }
  return sources;
}

// Sorts the range value by the kind of its reference and keeps path and identifier for every form.
// A source field carries its ordinal, a column its number and an intermediate its bound-source
// position. Any other reference counts as a Field too, but sets no value.
binder::RangeRead range_read_of(
    const BoundRange& range,
    const std::function<std::optional<std::uint64_t>(std::uint64_t)>& intermediate_position) {
  binder::RangeRead read;
  read.path = range.spec_path;
  read.identifier = range.value;
  if (const auto* field = std::get_if<variable_reference::SourceField>(&range.value_reference)) {
    read.form = binder::RangeReadForm::Source;
    read.value = field->ordinal;
  } else if (const auto* column = std::get_if<variable_reference::Column>(&range.value_reference)) {
    read.form = binder::RangeReadForm::Field;
    read.value = column->column;
  } else if (const auto* intermediate =
                 std::get_if<variable_reference::IntermediateField>(&range.value_reference)) {
    // Other is set first and replaced only once a position is answered, so an intermediate without
    // one stays a value no reader can supply.
    read.form = binder::RangeReadForm::Other;
    if (const std::optional<std::uint64_t> position =
            intermediate_position(intermediate->intermediate)) {
      read.form = binder::RangeReadForm::Intermediate;
      read.value = *position;
    }
  } else {
    // A column of the row being built: the row supplies it itself.
    read.form = binder::RangeReadForm::Field;
  }
  return read;
}

}  // namespace quelt::rows
