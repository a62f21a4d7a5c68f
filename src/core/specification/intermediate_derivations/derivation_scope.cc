#include "core/specification/intermediate_derivations/derivation_scope.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <variant>

#include "core/result.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediate_derivations/derivation_binding.h"
#include "core/value/owned_cell.h"

namespace quelt {

namespace {

PlanError scope_internal_error() { return PlanError(plan_error::Internal{}); }

// The input a current-row source ordinal names: 0 the base input, k + 1 the
// k-th input other than the base input.
std::uint64_t ordinal_input(std::uint64_t ordinal, std::uint64_t base_input) {
  if (ordinal == 0) return base_input;
  return ordinal - 1 < base_input ? ordinal - 1 : ordinal;
}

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
    const std::uint64_t input = ordinal_input(ordinal, request_.base_input);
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
// cannot supply, tested in the record's order: its keys, its nearest
// selection's `to`, its filter's reads, its range's value, then the
// current-row reads of its own derivations.
std::optional<DerivationRefusal> selection_refusal(const BoundLookup& lookup,
                                                   const Availability& availability) {
  for (const BoundLookupKey& key : lookup.keys) {
    if (std::optional<DerivationRefusal> refusal = key_binding_refusal(key.binding, availability)) {
      return refusal;
    }
  }
  // The nearest selection's `to` reads the current row as a key does.
  if (lookup.nearest) {
    if (auto refusal = key_binding_refusal(lookup.nearest->nearest.to, availability)) {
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

// Re-expresses what an available read intermediate's selection reads over
// the donor row of the derived intermediate: names of the current row
// become positions of the derivations' column list, fields of the donor's
// own input become reads of slot 0 at the position of their name in that
// list, and fields of another input a slot among the inputs other than the
// donor.
class Rebase {
 public:
  explicit Rebase(const DerivationScopeRequest& request) : request_(request) {}

  // The first column of the list with that name.
  std::expected<std::uint64_t, PlanError> column(std::string_view name) const {
    const auto found = std::ranges::find(request_.columns, name, &IntermediateField::name);
    if (found == request_.columns.end()) return std::unexpected(scope_internal_error());
    return static_cast<std::uint64_t>(found - request_.columns.begin());
  }

  std::uint64_t slot(std::uint64_t input) const {
    if (!request_.donor_input || input < *request_.donor_input) return input + 1;
    return input;
  }

  // The donor field a current-row read names; none for a read of another
  // input.
  std::expected<std::optional<std::string>, PlanError> donor_field(std::uint64_t ordinal,
                                                                   std::uint64_t field) const {
    const std::uint64_t input = ordinal_input(ordinal, request_.base_input);
    if (!request_.donor_input || *request_.donor_input != input) return std::nullopt;
    if (input >= request_.inputs.size() || field >= request_.inputs[input].fields.size()) {
      return std::unexpected(scope_internal_error());
    }
    return request_.inputs[input].fields[field].name;
  }

  std::expected<CurrentRowRead, PlanError> read(const CurrentRowRead& read) const {
    QUELT_ASSIGN_OR_RETURN(const std::optional<std::string> name,
                           donor_field(read.source, read.field));
    if (!name) {
      return CurrentRowRead{slot(ordinal_input(read.source, request_.base_input)), read.field,
                            read.name};
    }
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t position, column(*name));
    return CurrentRowRead{0, position, read.name};
  }

  // A name a key reads, as a column of the list: a field of the donor's
  // input by its own name, a bare name as it is.
  std::expected<KeyReference, PlanError> key_reference(const KeyReference& reference) const {
    std::string_view name = reference.name;
    if (reference.field) name = name.substr(name.find('.') + 1);
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t position, column(name));
    return KeyReference{reference.name, false, std::nullopt, position};
  }

  RangeType column_type(std::uint64_t position) const {
    return range_type_of_column_code(request_.columns[position].type);
  }

 private:
  const DerivationScopeRequest& request_;
};

// A key of the read intermediate over the derivations' scope: an expression
// is bound again, leniently, from its planned operand; a key on a name has
// the name mapped; an unresolved key, a literal and a reported key stay.
std::expected<KeyBinding, PlanError> rebind_key(
    const KeyBinding& binding, const KeyOperand* planned, std::string_view spec_path,
    std::string_view intermediate, const TypingScope& catalog, const Rebase& rebase,
    const KeyBindingContext& keys, std::vector<FindingCause>& findings) {
  if (std::holds_alternative<key_binding::Expression>(binding)) {
    if (planned == nullptr) return std::unexpected(scope_internal_error());
    return bind_intermediate_keys(*planned, spec_path, intermediate, catalog, findings, true, keys);
  }
  if (const auto* same = std::get_if<key_binding::SameNameColumn>(&binding)) {
    QUELT_ASSIGN_OR_RETURN(KeyReference reference, rebase.key_reference(same->reference));
    return key_binding::SameNameColumn{std::move(reference)};
  }
  if (const auto* name = std::get_if<key_binding::NameColumn>(&binding)) {
    QUELT_ASSIGN_OR_RETURN(KeyReference reference, rebase.key_reference(name->reference));
    return key_binding::NameColumn{std::move(reference)};
  }
  if (const auto* padded = std::get_if<key_binding::PaddedKey>(&binding)) {
    QUELT_ASSIGN_OR_RETURN(KeyReference reference, rebase.key_reference(padded->source));
    return key_binding::PaddedKey{padded->request, std::move(reference)};
  }
  if (const auto* padded = std::get_if<key_binding::PaddedKeyWithFinding>(&binding)) {
    QUELT_ASSIGN_OR_RETURN(KeyReference reference, rebase.key_reference(padded->source));
    return key_binding::PaddedKeyWithFinding{std::move(reference)};
  }
  return binding;
}

// The range with its value read over the derivations' scope, its types
// compared again: a value now read from a column of another type may no
// longer compare with the bounds, which gives none.
std::expected<std::optional<BoundRange>, PlanError> rebind_range(const BoundRange& range,
                                                                 const Rebase& rebase) {
  BoundRange rebound = range;
  if (const auto* source = std::get_if<variable_reference::SourceField>(&range.value_reference)) {
    QUELT_ASSIGN_OR_RETURN(const std::optional<std::string> name,
                           rebase.donor_field(source->ordinal, source->field));
    if (name) {
      QUELT_ASSIGN_OR_RETURN(const std::uint64_t position, rebase.column(*name));
      rebound.value_type = rebase.column_type(position);
      rebound.value_reference = variable_reference::SourceField{0, position, rebound.value_type};
    } else {
      // Another input's field: the availability test refuses it, so it
      // never reaches here for a scope that is built.
      return std::unexpected(scope_internal_error());
    }
  } else if (!std::holds_alternative<variable_reference::IntermediateField>(
                 range.value_reference)) {
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t position, rebase.column(range.value));
    rebound.value_type = rebase.column_type(position);
    rebound.value_reference = variable_reference::Column{position, rebound.value_type};
  }
  std::optional<RangeType> lower;
  std::optional<RangeType> upper;
  if (range.lower) lower = range.lower->type;
  if (range.upper) upper = range.upper->type;
  if (compare_range_types(rebound.value_type, lower, upper)) return std::nullopt;
  return rebound;
}

struct RebindContext {
  const Rebase& rebase;
  const TypingScope& catalog;
  const KeyBindingContext& keys;
  std::span<const IntermediateField> columns;
};

// The selection of an available read intermediate rebound over the
// derivations' scope, in the record's order: the filter's reads (checked
// against the column list), the range's value, the current-row reads of
// its derivations, its keys and its nearest selection's `to`. A range whose
// value no longer compares with its bounds refuses the intermediate with
// the value's name.
using Rebound = std::variant<BoundLookup, DerivationRefusal>;

std::expected<Rebound, PlanError> rebind_selection(const BoundLookup& lookup,
                                                   const IntermediatePlan& plan,
                                                   const RebindContext& context,
                                                   std::vector<FindingCause>& findings) {
  BoundLookup rebound = lookup;
  if (lookup.filter) {
    std::vector<std::string> names;
    names.reserve(lookup.filter->reads.size());
    for (std::size_t index = 0; index < lookup.filter->reads.size(); ++index) {
      const CurrentRowRead& read = lookup.filter->reads[index];
      QUELT_ASSIGN_OR_RETURN(const std::optional<std::string> name,
                             context.rebase.donor_field(read.source, read.field));
      names.push_back(name.value_or(std::string()));
      QUELT_ASSIGN_OR_RETURN(rebound.filter->reads[index], context.rebase.read(read));
    }
    if (auto mapped = check_column_mapping(rebound.filter->reads, names, context.columns);
        !mapped) {
      return std::unexpected(PlanError(plan_error::InvalidPredicateBinding{mapped.error()}));
    }
  }
  if (lookup.range) {
    QUELT_ASSIGN_OR_RETURN(rebound.range, rebind_range(*lookup.range, context.rebase));
    if (!rebound.range) return DerivationRefusal{lookup.range->value, true};
  }
  for (CurrentRowRead& read : rebound.derivation_reads) {
    QUELT_ASSIGN_OR_RETURN(read, context.rebase.read(read));
  }
  // A derived intermediate's current-read columns are filled, for this
  // reader, from the donor row: its plan is rebased with them, its dataset
  // shared.
  if (lookup.derived != nullptr) {
    if (lookup.derived->current_reads != lookup.derivation_reads) {
      return std::unexpected(scope_internal_error());
    }
    auto plan = std::make_shared<DerivedIntermediatePlan>(*lookup.derived);
    plan->current_reads = rebound.derivation_reads;
    rebound.derived = std::move(plan);
  }
  for (BoundLookupKey& key : rebound.keys) {
    if (key.field >= lookup.fields.size()) return std::unexpected(scope_internal_error());
    const KeyOperand* planned = nullptr;
    if (plan.keys) {
      const auto entry =
          std::ranges::find(*plan.keys, lookup.fields[key.field].name, &PlannedKey::column);
      if (entry != plan.keys->end()) planned = &entry->operand;
    }
    QUELT_ASSIGN_OR_RETURN(
        key.binding, rebind_key(key.binding, planned, key.spec_path, lookup.id, context.catalog,
                                context.rebase, context.keys, findings));
  }
  if (rebound.nearest) {
    const KeyOperand* planned = plan.nearest ? &plan.nearest->to : nullptr;
    QUELT_ASSIGN_OR_RETURN(
        rebound.nearest->nearest.to,
        rebind_key(lookup.nearest->nearest.to, planned, lookup.nearest->to_path, lookup.id,
                   context.catalog, context.rebase, context.keys, findings));
  }
  return rebound;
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
    const DerivationScopeRequest& request, TypingScope catalog,
    std::vector<FindingCause>& findings) {
  if (request.plans.size() < request.bound.size()) return std::unexpected(scope_internal_error());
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
  const Rebase rebase(request);
  const RebindContext rebind{rebase, catalog, request.keys, request.columns};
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
      continue;
    }
    const IntermediatePlan& plan = request.plans[position];
    if (plan.id != record.id()) return std::unexpected(scope_internal_error());
    QUELT_ASSIGN_OR_RETURN(Rebound rebound, rebind_selection(*lookup, plan, rebind, findings));
    if (auto* refusal = std::get_if<DerivationRefusal>(&rebound)) {
      scope.refusals[position] = std::move(*refusal);
      scope.sources[position] = BoundIntermediate::failed({record.id(), record.spec_path(), {}});
      continue;
    }
    scope.sources[position] = BoundIntermediate::lookup(std::get<BoundLookup>(std::move(rebound)));
    scope.read.push_back(position);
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

std::expected<void, SourceNameFailure> check_column_mapping(
    std::span<const CurrentRowRead> reads, std::span<const std::string> names,
    std::span<const IntermediateField> columns) {
  if (reads.size() != names.size()) return std::unexpected(SourceNameFailure::UnavailableColumn);
  for (std::size_t index = 0; index < reads.size(); ++index) {
    const CurrentRowRead& read = reads[index];
    if (names[index].empty()) {
      // A read of another input must not land on the donor row.
      if (read.source == 0) return std::unexpected(SourceNameFailure::UnavailableColumn);
      continue;
    }
    // A donor field no longer read from the donor row.
    if (read.source != 0) return std::unexpected(SourceNameFailure::UnusedName);
    if (read.field >= columns.size() || columns[read.field].name != names[index]) {
      return std::unexpected(SourceNameFailure::UnavailableColumn);
    }
  }
  return {};
}

}  // namespace quelt
