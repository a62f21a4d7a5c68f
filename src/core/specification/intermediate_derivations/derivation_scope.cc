#include "core/specification/intermediate_derivations/derivation_scope.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/value/owned_cell.h"

namespace quelt {

namespace {

// What A's derivations can supply to a read intermediate's selection: the
// names of A's field table and the donor's own input.
class Availability {
 public:
  Availability(const DerivationScopeRequest& request,
               const std::map<std::uint64_t, DerivationRefusal>& refusals)
      : request_(request), refusals_(refusals) {
    for (const IntermediateField& field : request.fields) names_.insert(field.name);
  }

  // A column of the current row, or a plain name.
  std::optional<DerivationRefusal> column(std::string_view name) const {
    if (names_.contains(name)) return std::nullopt;
    return DerivationRefusal{std::string(name), reported(name)};
  }

  // A field of the current input record (ordinal 0) or of the other input
  // numbered `ordinal` - 1 among the inputs other than the base input.
  std::optional<DerivationRefusal> source_field(std::uint64_t ordinal, std::uint64_t field,
                                                std::string_view read) const {
    std::uint64_t input = request_.base_input;
    if (ordinal > 0) input = ordinal - 1 < request_.base_input ? ordinal - 1 : ordinal;
    if (request_.donor_input && *request_.donor_input == input) return std::nullopt;
    std::string name(read);
    if (input < request_.inputs.size() && field < request_.inputs[input].fields.size()) {
      name = request_.inputs[input].fields[field].name;
    }
    return DerivationRefusal{std::move(name), true};
  }

  // A field of another intermediate: refused when that one was.
  std::optional<DerivationRefusal> intermediate(std::uint64_t position) const {
    const auto refused = refusals_.find(position);
    if (refused == refusals_.end()) return std::nullopt;
    return refused->second;
  }

  // A name a key reads: bare, it must be a name of A's field table; a field
  // of a dataset, that dataset must be the donor's own input; read from the
  // current input record, the donor must be the base input.
  std::optional<DerivationRefusal> key_reference(const KeyReference& reference) const {
    if (!reference.field) return column(reference.name);
    const std::size_t dot = reference.name.find('.');
    bool own = false;
    if (dot == std::string::npos) {
      own = request_.donor_input && *request_.donor_input == request_.base_input;
    } else {
      own = std::string_view(reference.name).substr(0, dot) == request_.donor_name &&
            request_.donor_input.has_value();
    }
    if (own) return std::nullopt;
    return DerivationRefusal{reference.name, reported(reference.name)};
  }

 private:
  // Whether a finding about an unavailable name is reported: a name that
  // stays dotted once the donor's prefix is stripped is; otherwise the
  // donor input's schema decides by its present flag for the name.
  bool reported(std::string_view name) const {
    const std::string prefix = std::string(request_.donor_name) + ".";
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    if (name.find('.') != std::string_view::npos) return true;
    if (!request_.donor_input || *request_.donor_input >= request_.inputs.size()) return true;
    return input_field_present(request_.inputs[*request_.donor_input], name);
  }

  const DerivationScopeRequest& request_;
  const std::map<std::uint64_t, DerivationRefusal>& refusals_;
  std::set<std::string, std::less<>> names_;
};

std::optional<DerivationRefusal> key_binding_refusal(const KeyBinding& binding,
                                                     const Availability& availability) {
  if (const auto* same = std::get_if<key_binding::SameNameColumn>(&binding)) {
    return availability.key_reference(same->reference);
  }
  if (const auto* name = std::get_if<key_binding::NameColumn>(&binding)) {
    return availability.key_reference(name->reference);
  }
  if (const auto* padded = std::get_if<key_binding::PaddedKey>(&binding)) {
    return availability.key_reference(padded->source);
  }
  if (const auto* padded = std::get_if<key_binding::PaddedKeyWithFinding>(&binding)) {
    return availability.key_reference(padded->source);
  }
  if (const auto* unresolved = std::get_if<key_binding::Unresolved>(&binding)) {
    return availability.column(unresolved->name);
  }
  if (const auto* expression = std::get_if<key_binding::Expression>(&binding)) {
    if (expression->expression == nullptr) return std::nullopt;
    for (const KeyReference& reference : expression->expression->references) {
      if (std::optional<DerivationRefusal> refusal = availability.key_reference(reference)) {
        return refusal;
      }
    }
  }
  return std::nullopt;
}

std::optional<DerivationRefusal> range_refusal(const BoundRange& range,
                                               const Availability& availability) {
  const VariableReference& reference = range.value_reference;
  if (const auto* source = std::get_if<variable_reference::SourceField>(&reference)) {
    return availability.source_field(source->ordinal, source->field, range.value);
  }
  if (const auto* field = std::get_if<variable_reference::IntermediateField>(&reference)) {
    return availability.intermediate(field->intermediate);
  }
  return availability.column(range.value);
}

// The first value the selection of `lookup` needs that A's derivations
// cannot supply, tested in the record's order: its keys and its filter's
// reads, its range's value, then the current-row reads of its own
// derivations.
std::optional<DerivationRefusal> selection_refusal(const BoundLookup& lookup,
                                                   const Availability& availability) {
  for (const BoundLookupKey& key : lookup.keys) {
    if (std::optional<DerivationRefusal> refusal = key_binding_refusal(key.binding, availability)) {
      return refusal;
    }
  }
  if (lookup.filter) {
    for (const CurrentRowRead& read : lookup.filter->reads) {
      if (auto refusal = availability.source_field(read.source, read.field, read.name)) {
        return refusal;
      }
    }
  }
  if (lookup.range) {
    if (std::optional<DerivationRefusal> refusal = range_refusal(*lookup.range, availability)) {
      return refusal;
    }
  }
  for (const CurrentRowRead& read : lookup.derivation_reads) {
    if (auto refusal = availability.source_field(read.source, read.field, read.name)) {
      return refusal;
    }
  }
  return std::nullopt;
}

// A record that holds the position of an intermediate the derivations do not
// read: its id and spec path, one key that binds nothing, no selection.
BoundIntermediate stub_record(const BoundIntermediate& record) {
  BoundLookup stub;
  if (const BoundLookup* lookup = record.as_lookup()) stub.donor = lookup->donor;
  stub.id = record.id();
  stub.spec_path = record.spec_path();
  stub.keys.push_back(BoundLookupKey{key_binding::Unresolved{UnresolvedKeyForm::Name, {}}, 0,
                                     stub.spec_path + ".key"});
  return BoundIntermediate::lookup(std::move(stub));
}

bool lookup_field_visible(const BoundLookup& lookup, std::uint64_t position) {
  if (lookup.donor == IntermediateDonorKind::SelfRows && position < lookup.donor_field_count &&
      std::ranges::find(lookup.readable_self, position) == lookup.readable_self.end()) {
    return false;
  }
  return !lookup.readable_columns ||
         std::ranges::find(*lookup.readable_columns, position) != lookup.readable_columns->end();
}

std::optional<ColumnType> catalog_type(std::uint8_t code) {
  if (code > static_cast<std::uint8_t>(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(code);
}

}  // namespace

std::expected<DerivationScope, PlanError> prepare_derivation_scope(
    const DerivationScopeRequest& request, TypingScope catalog) {
  // The intermediates the derivations name before a ".".
  std::set<std::string_view> read_names;
  for (const IntermediateDerivationEntry& derivation : request.derivations) {
    for (const std::string& read : derivation.reads) {
      const std::size_t dot = read.find('.');
      if (dot != std::string::npos) read_names.insert(std::string_view(read).substr(0, dot));
    }
  }
  std::set<std::uint64_t> read;
  for (std::uint64_t position = 0; position < request.bound.size(); ++position) {
    const BoundIntermediate& record = request.bound[position];
    if (record.as_lookup() != nullptr && read_names.contains(record.id())) read.insert(position);
  }
  const std::set<std::uint64_t> read_directly = read;
  // Intermediates a read one's range reads are read too. Each refers only to
  // intermediates planned before it, so a walk from the highest position
  // down meets every one that joins.
  for (std::uint64_t position = request.bound.size(); position-- > 0;) {
    if (!read.contains(position)) continue;
    const BoundLookup* lookup = request.bound[position].as_lookup();
    if (lookup == nullptr || !lookup->range) continue;
    if (const auto* field =
            std::get_if<variable_reference::IntermediateField>(&lookup->range->value_reference)) {
      if (field->intermediate >= position)
        return std::unexpected(PlanError(plan_error::Internal{}));
      read.insert(field->intermediate);
    }
  }

  DerivationScope scope;
  scope.sources.assign(request.bound.begin(), request.bound.end());
  const Availability availability(request, scope.refusals);
  for (std::uint64_t position = 0; position < scope.sources.size(); ++position) {
    const BoundIntermediate& record = request.bound[position];
    if (record.is_failed()) continue;
    const BoundLookup* lookup = record.as_lookup();
    if (!read.contains(position) || lookup == nullptr) {
      scope.sources[position] = stub_record(record);
      continue;
    }
    if (std::optional<DerivationRefusal> refusal = selection_refusal(*lookup, availability)) {
      scope.refusals[position] = *std::move(refusal);
      scope.sources[position] = BoundIntermediate::failed({record.id(), record.spec_path(), {}});
    } else {
      scope.read.push_back(position);
    }
  }

  std::vector<IntermediateTable> tables;
  for (const std::uint64_t position : read_directly) {
    const BoundIntermediate& record = scope.sources[position];
    const BoundLookup* lookup = record.as_lookup();
    if (lookup == nullptr) continue;
    IntermediateTable table{record.id(), position, {}};
    for (std::uint64_t field = 0; field < lookup->fields.size(); ++field) {
      if (!lookup_field_visible(*lookup, field)) continue;
      table.fields.emplace(lookup->fields[field].name,
                           ScopedColumn{field, catalog_type(lookup->fields[field].type)});
    }
    tables.push_back(std::move(table));
  }
  std::expected<TypingScope, CatalogErrorKind> extended =
      add_intermediate_tables(std::move(catalog), std::move(tables));
  if (!extended) return std::unexpected(PlanError(plan_error::Catalog{extended.error()}));
  scope.catalog = *std::move(extended);
  return scope;
}

std::expected<TypingScope, CatalogErrorKind> add_intermediate_tables(
    TypingScope catalog, std::vector<IntermediateTable> tables) {
  for (IntermediateTable& table : tables) {
    if (table.name.empty()) return std::unexpected(CatalogErrorKind::EmptyName);
    if (catalog.qualified_names.contains(table.name)) {
      return std::unexpected(CatalogErrorKind::DuplicateDataset);
    }
    catalog.qualified_names.emplace(std::move(table.name),
                                    QualifiedColumns{table.position, std::move(table.fields)});
  }
  return catalog;
}

}  // namespace quelt
