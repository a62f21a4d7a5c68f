/*
 * Turns the verifications of a resolved plan into the check list the columnar engine takes.
 * engine_plan_checks walks the checks by id, fills in what they have in common and, for those
 * declared on a column or a dataset, passes the compiled record to engine_check_fields, which
 * tests for one record kind after another and refuses what no branch claims. Column positions in
 * predicates and column sets, and the lookup indexes of predicates, count from the start of region
 * 0, so a CheckReadScope carries the offsets that make them plan ids. The first refusal ends the
 * whole conversion, placed at the spec path of its declaration.
 */
#include "core/dataset/resolved/engine_plan_view_checks.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/columnar/plan/check_declarations.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/engine_plan_view.h"
#include "core/dataset/resolved/refusal_placement.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/diagnostic/diagnostic.h"
#include "core/expression/bound_expression.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/result.h"
#include "core/specification/checks/verification_set.h"

namespace quelt::resolved {

namespace {

using EngineCheckFields = std::expected<CheckFields, ResolutionError>;

// The spec path of the declaration a check comes from: a declared
// verification's own path, an intermediate's uniqueness path, or the keys.
std::string_view check_spec_path(const CheckEntry& check) {
  return std::visit(
      Overloaded{
          [](const std::shared_ptr<const analysed::BoundVerification>& bound) -> std::string_view {
            // The null tests matter because engine_plan_checks refuses a declaration with no bound
            // record through check_refusal, which asks for this path. Such a check gets an empty
            // path.
            if (bound == nullptr || bound->record == nullptr) return {};
            return bound->record->path;
          },
          [&](const KeyUniqueness&) -> std::string_view { return *check.name; },
          [](const analysed::IntermediateVerification& unique) -> std::string_view {
            return unique.name;
          }},
      check.declaration);
}

// Builds the refusals of this file in one form: for a check named N and the reason "a read of a
// lookup", the text is "the engine cannot run verification N: a read of a lookup". Returning
// std::unexpected lets callers with different value types return it directly.
std::unexpected<ResolutionError> check_refusal(const CheckEntry& check, std::string_view what) {
  return std::unexpected(placed_at(
      resolution_error::Unsupported{"the engine cannot run verification " + *check.name + ": " +
                                    std::string(what)},
      check_spec_path(check)));
}

// Where a check's predicates read: the output columns from `first_column`,
// the region's intermediates from `first_intermediate`.
struct CheckReadScope {
  // Added to a name's column position: with 10 here, position 2 is read as column 12.
  std::uint32_t first_column = 0;
  // Added in the same way to the index of the intermediate that a lookup field belongs to.
  std::uint32_t first_intermediate = 0;
};

// The lowered form of one of the verification's predicates, which holds
// what its lookup names read.
const analysed::Predicate* lowered_predicate(const CheckEntry& check,
                                             const BoundPredicate& predicate) {
  const auto* declaration =
      std::get_if<std::shared_ptr<const analysed::BoundVerification>>(&check.declaration);
  // The other kinds of declaration carry no bound predicates to search, so they end here as well
  // as a null one.
  if (declaration == nullptr || *declaration == nullptr) return nullptr;
  const analysed::BoundVerification& bound = **declaration;
  // The match is on the expression pointer, not on its text, so the caller must pass the predicate
  // taken from the same bound verification. Slots for predicates the verification does not have
  // are null and are skipped.
  for (const analysed::PredicateRef* lowered : {&bound.condition, &bound.required, &bound.filter}) {
    if (*lowered != nullptr && (*lowered)->expression == predicate.expression) {
      // The pointer is borrowed from the check's declaration and is good only while that
      // declaration lives.
      return lowered->get();
    }
  }
  return nullptr;
}

// The predicate with what its names read: an output column, or a field of
// a lookup matched to the row, which the predicate's plan node reads.
std::expected<VerificationRead, ResolutionError> engine_verification_read(
    const CheckEntry& check, const BoundPredicate& predicate, const CheckReadScope& scope) {
  VerificationRead read;
  read.predicate = predicate.expression;
  const analysed::Predicate* lowered = nullptr;
  for (const AdmittedName& name : predicate.names) {
    if (name.kind == AdmittedNameKind::Column) {
      // The sum is made in 64 bits so that adding the offset cannot wrap. A column has no field
      // within a relation, hence the 0.
      read.reads.push_back(VerificationNamedRead{VerificationReadTag::OutputColumn,
                                                 std::uint64_t{scope.first_column} + name.position,
                                                 0, name.name});
      continue;
    }
    // The lowered form is searched for at the first name that is not a column and kept for the
    // names after it. A predicate that names only columns never needs one, so it cannot be refused
    // for lacking it.
    if (lowered == nullptr) lowered = lowered_predicate(check, predicate);
    if (lowered == nullptr || lowered->expression == nullptr) {
      return check_refusal(check, "a read of a lookup");
    }
    // identifiers and references run in parallel: a name found at index 1 of identifiers is
    // described by references[1].
    const std::vector<std::string>& identifiers = lowered->expression->identifiers;
    const auto found = std::ranges::find(identifiers, name.name);
    const auto index = static_cast<std::size_t>(found - identifiers.begin());
    // Both bounds are needed. A name that is not found gives an index equal to the size of
    // identifiers, which could still fall inside a longer references list, and a found name could
    // lie beyond a shorter one.
    if (found == identifiers.end() || index >= lowered->references.size() ||
        lowered->references[index].tag != analysed::Reference::Tag::IntermediateField) {
      return check_refusal(check, "a read of a lookup");
    }
    const analysed::Reference& field = lowered->references[index];
    read.reads.push_back(VerificationNamedRead{
        VerificationReadTag::IntermediateField,
        std::uint64_t{scope.first_intermediate} + field.index, field.field, name.name});
    // One lookup field is enough to mark the whole read; column names leave the mark as it was.
    read.relation_conditions = true;
  }
  return read;
}

std::expected<std::optional<VerificationRead>, ResolutionError> optional_verification_read(
    const CheckEntry& check, const std::optional<BoundPredicate>& predicate,
    const CheckReadScope& scope) {
  // An absent predicate is a success holding an empty optional, so callers can tell it from a
  // predicate that was refused.
  if (!predicate) return std::optional<VerificationRead>{};
  QUELT_ASSIGN_OR_RETURN(VerificationRead read, engine_verification_read(check, *predicate, scope));
  return std::optional<VerificationRead>(std::move(read));
}

std::vector<ColumnId> engine_column_ids(std::span<const std::uint32_t> positions,
                                        std::uint32_t first_column) {
  std::vector<ColumnId> columns;
  columns.reserve(positions.size());
  // Order and duplicates are kept, since one id is added per position: with first_column 10,
  // positions 0 and 3 become columns 10 and 13.
  for (const std::uint32_t position : positions) columns.push_back(ColumnId{first_column + position});
  return columns;
}

// The common start of the per-value checks. Scope, setting and pattern stay as constructed, and
// callers add those their kind needs.
check_fields::PerValue per_value_fields(ColumnCheckParameters parameters,
                                        const VerificationRecord& record) {
  check_fields::PerValue fields;
  fields.value.parameters = std::move(parameters);
  fields.value.spec_path = record.path;
  fields.value.verification_id = record.id;
  return fields;
}

// The columns of a verification over a set of columns (unique,
// all_or_none); none for any other kind. The check's kind tells the engine
// which test to run over them.
const std::vector<std::uint32_t>* column_set_of(const VerificationKind& kind) {
  // The pointer leads into the record's own kind, so it must not outlive the record.
  if (const auto* unique = std::get_if<verification_kind::Unique>(&kind)) return &unique->columns;
  if (const auto* all_or_none = std::get_if<verification_kind::AllOrNone>(&kind)) {
    return &all_or_none->columns;
  }
  return nullptr;
}

// A where list as the engine's text conditions; the columns are positions
// in the output frame, as the declared columns are.
RowCondition engine_row_condition(const WhereConditionSet& where_list) {
  RowCondition condition;
  condition.reserve(where_list.size());
  for (const WhereCondition& term : where_list) {
    // The column goes in as it stands, with no first_column added, which is why this needs no
    // CheckReadScope.
    condition.push_back(TextCondition{term.values, term.column, term.negated});
  }
  return condition;
}

// The rows a derived record covers: those some where list selects, or,
// when `selected` is false, those none selects.
ConditionSet engine_condition_set(std::span<const WhereConditionSet> where_lists, bool selected) {
  ConditionSet set;
  set.expected = selected;
  for (const WhereConditionSet& where_list : where_lists) {
    // Each where list becomes one clause, so its terms stay together and the choice between lists
    // is left to the set.
    set.clauses.push_back(engine_row_condition(where_list));
  }
  return set;
}

// A codelist's items as terms; an item without a value matches nothing.
std::vector<OwnedCell> membership_terms(const MembershipValues& values) {
  std::vector<OwnedCell> terms;
  for (const std::optional<std::string>& value : values) {
    // An item without a value is dropped rather than added as an empty cell, so the result can be
    // shorter than the input: A, none, B gives A, B.
    if (value) terms.emplace_back(*value);
  }
  return terms;
}

// The fields of a check derived from submission metadata; none for any
// other record.
std::optional<check_fields::PerValue> derived_check_fields(const VerificationRecord& record) {
  using namespace verification_kind;
  const VerificationKind& kind = record.kind;
  if (const auto* mandatory = std::get_if<Mandatory>(&kind)) {
    check_fields::PerValue fields = per_value_fields(column_check::Mandatory{}, record);
    const MandatoryRequirement& requirement = mandatory->requirement;
    // Without conditions the scope stays unset, which differs from a scope built from an empty
    // list.
    if (requirement.conditions) {
      fields.scope = engine_condition_set(*requirement.conditions, requirement.within);
    }
    return fields;
  }
  if (const auto* iso = std::get_if<Iso8601Text>(&kind)) {
    check_fields::PerValue fields = per_value_fields(column_check::DataType{iso->form}, record);
    if (iso->scope) fields.scope = engine_condition_set(iso->scope->where_lists, iso->scope->selected);
    return fields;
  }
  if (const auto* inventory = std::get_if<InventoryVocabulary>(&kind)) {
    std::vector<OwnedCell> values(inventory->vocabulary.begin(), inventory->vocabulary.end());
    check_fields::PerValue fields =
        per_value_fields(column_check::Inventory{std::move(values)}, record);
    // The table is built only when there are overrides. Each where list is paired with its own
    // setting in the listed order, and the column's setting becomes the fallback.
    if (inventory->overrides) {
      OutcomeTable setting;
      setting.fallback = inventory->overrides->column_setting;
      for (const ValueLevelSetting& entry : inventory->overrides->settings) {
        setting.entries.push_back(
            OutcomeEntry{engine_row_condition(entry.where_list), entry.setting});
      }
      fields.setting = std::move(setting);
    }
    return fields;
  }
  if (const auto* scoped = std::get_if<ValueLevelMaxLength>(&kind)) {
    check_fields::PerValue fields = per_value_fields(column_check::MaxLength{scoped->max}, record);
    // The scope is a plain member here, not an optional one as for Iso8601Text, so it is set in
    // every case.
    fields.scope = engine_condition_set(scoped->scope.where_lists, scoped->scope.selected);
    return fields;
  }
  if (const auto* text = std::get_if<MaxLengthText>(&kind)) {
    return per_value_fields(column_check::MaxLengthText{text->max}, record);
  }
  if (const auto* fixed = std::get_if<FixedListMembership>(&kind)) {
    return per_value_fields(column_check::Codelist{fixed->codelist, membership_terms(fixed->values)},
                            record);
  }
  // Not a failure: engine_check_fields goes on to the value-level kinds.
  return std::nullopt;
}

// The value-level entry checks: codelists chosen by row, at most one entry
// per row, and an entry that must select some row.
std::optional<check_fields::ValueLevelEntries> value_level_check_fields(
    const VerificationKind& kind) {
  using namespace verification_kind;
  check_fields::ValueLevelEntries fields;
  if (const auto* conditional = std::get_if<ConditionalMembership>(&kind)) {
    // One entry per codelist state. A state may have several where lists, and each becomes a
    // condition of that same entry, so a codelist bound by two lists is still one entry with its
    // terms held once.
    for (const CodelistState& state : conditional->states) {
      check_fields::ValueLevelEntry entry;
      entry.name = state.codelist;
      entry.allowed = membership_terms(state.values);
      for (const WhereConditionSet& where_list : state.conditions) {
        entry.conditions.push_back(engine_row_condition(where_list));
      }
      entry.fallback = state.unconditional;
      fields.entries.push_back(std::move(entry));
    }
    // The column's own codelist covers the rows no value-level binding
    // selects.
    fields.fallback_rows = engine_condition_set(conditional->conditions, false);
    return fields;
  }
  if (const auto* value_level = std::get_if<ValueLevel>(&kind)) {
    for (const CompiledValueLevelEntry& listed : value_level->entries) {
      check_fields::ValueLevelEntry entry;
      entry.name = listed.id;
      // Unlike a codelist state, an entry here has exactly one condition, and its allowed terms
      // and fallback mark are left as constructed.
      entry.conditions.push_back(engine_row_condition(listed.conditions));
      fields.entries.push_back(std::move(entry));
    }
    return fields;
  }
  return std::nullopt;
}

// The fields of the engine's check of kind `kind` from the compiled record.
EngineCheckFields engine_check_fields(const CheckEntry& check, const VerificationRecord& record,
                                      const CheckReadScope& scope) {
  const std::uint32_t first_column = scope.first_column;
  using namespace verification_kind;
  const VerificationKind& kind = record.kind;
  // The kind is a variant and each branch tests for a different alternative, so at most one can
  // match and the order of the tests does not change the result.
  if (const auto* not_missing = std::get_if<NotMissing>(&kind)) {
    check_fields::NotMissing fields;
    // A predicate that cannot be converted returns from here with its refusal, so no half-filled
    // fields reach the caller.
    QUELT_ASSIGN_OR_RETURN(fields.when,
                           optional_verification_read(check, not_missing->when, scope));
    fields.max_fraction = not_missing->max_fraction;
    return fields;
  }
  if (const auto* allowed = std::get_if<AllowedValues>(&kind)) {
    return per_value_fields(column_check::AllowedValues{allowed->values}, record);
  }
  if (const auto* range = std::get_if<Range>(&kind)) {
    return per_value_fields(column_check::Range{range->min, range->max}, record);
  }
  if (const auto* length = std::get_if<MaxLength>(&kind)) {
    // The declaration admits only a positive maximum.
    QUELT_CHECK(length->max >= 0, "a max_length of at least zero");
    // The check above guards this cast: -1 would turn into 18446744073709551615, a limit no text
    // could exceed.
    return per_value_fields(column_check::MaxLengthCount{static_cast<std::uint64_t>(length->max)},
                            record);
  }
  if (const auto* matches = std::get_if<Matches>(&kind)) {
    // The fields carry both the pattern's text and its compiled form, and the text alone is not
    // enough to go on.
    if (matches->compiled == nullptr) return check_refusal(check, "a pattern without its compiled form");
    check_fields::PerValue fields = per_value_fields(column_check::Matches{matches->pattern}, record);
    fields.pattern = matches->compiled;
    return fields;
  }
  // A refused verification does not stop the conversion. It becomes a check that carries its
  // diagnostic, and the checks after it are still converted.
  if (const auto* refused = std::get_if<Refused>(&kind)) {
    return check_fields::DeferredDiagnostic{verification_refusal_diagnostic(refused->refusal)};
  }
  if (const std::vector<std::uint32_t>* columns = column_set_of(kind)) {
    return check_fields::Columns{engine_column_ids(*columns, first_column)};
  }
  if (const auto* assertion = std::get_if<Assert>(&kind)) {
    check_fields::Assert fields;
    QUELT_ASSIGN_OR_RETURN(fields.when,
                           optional_verification_read(check, assertion->when, scope));
    // The requirement is not optional, unlike the condition before it, so it is converted
    // directly.
    QUELT_ASSIGN_OR_RETURN(fields.require,
                           engine_verification_read(check, assertion->require, scope));
    fields.predicates = check.predicate_nodes;
    return fields;
  }
  // Whole-dataset bounds only, with no groups, filter or fractions; RowCount below takes those.
  if (const auto* plain = std::get_if<PlainRowCount>(&kind)) {
    return check_fields::WholeRowCount{TextRowCountBounds{plain->min, plain->max}};
  }
  if (const auto* count = std::get_if<RowCount>(&kind)) {
    check_fields::GroupedCount fields;
    fields.bounds = GroupedRowCount{count->min_fraction, count->max_fraction, count->min, count->max};
    if (count->group_by) fields.group_by = engine_column_ids(*count->group_by, first_column);
    QUELT_ASSIGN_OR_RETURN(fields.filter,
                           optional_verification_read(check, count->filter, scope));
    QUELT_ASSIGN_OR_RETURN(fields.when,
                           optional_verification_read(check, count->when, scope));
    fields.predicates = check.predicate_nodes;
    return fields;
  }
  // The whole record is passed, not just its kind, because per-value fields also need its path and
  // id.
  if (std::optional<check_fields::PerValue> derived = derived_check_fields(record)) {
    return *std::move(derived);
  }
  if (std::optional<check_fields::ValueLevelEntries> entries = value_level_check_fields(kind)) {
    return *std::move(entries);
  }
  if (const auto* value_entry = std::get_if<verification_kind::ValueLevelEntry>(&kind)) {
    // The entry's single where list is wrapped as a list of one condition, next to the id that
    // names the entry.
    return check_fields::ValueLevelUnmatched{{engine_row_condition(value_entry->entry.conditions)},
                                             value_entry->entry.id};
  }
  return check_refusal(check, "a verification derived from submission metadata");
}

}  // namespace

std::expected<std::vector<quelt::PlanCheck>, ResolutionError> engine_plan_checks(
    const ResolvedPlan& plan) {
  // Both offsets come from region 0, so every check converted below is read against that region.
  const CheckReadScope scope{plan.region_columns(0).first, plan.region_intermediates(0).first};
  std::vector<quelt::PlanCheck> checks;
  checks.reserve(plan.checks.size());
  // Each id adds exactly one engine check, so the check with id 3 stands at index 3 of the result.
  for (std::uint32_t id = 0; id < plan.checks.size(); ++id) {
    const CheckEntry& check = plan.check(CheckId{id});
    quelt::PlanCheck engine;
    engine.kind = check.kind;
    engine.id = *check.name;
    engine.severity = check.severity;
    // A check of another origin, such as the uniqueness of an intermediate, keeps only its kind,
    // name and severity; its slot, reads and fields stay as constructed.
    if (check.origin == CheckOrigin::Column || check.origin == CheckOrigin::Dataset) {
      const auto* declaration =
          std::get_if<std::shared_ptr<const analysed::BoundVerification>>(&check.declaration);
      // Tested before the record is dereferenced for engine_check_fields below.
      if (declaration == nullptr || *declaration == nullptr || (*declaration)->record == nullptr) {
        return check_refusal(check, "a declaration without its compiled verification");
      }
      // The origin id of a column check is used as a column id without an offset. A dataset check
      // leaves the slot empty.
      if (check.origin == CheckOrigin::Column) engine.slot = ColumnId{check.origin_id};
      for (const PlanRead& read : plan.check_reads(CheckId{id})) {
        QUELT_CHECK_EQ(read.kind, kColumnRead, "a verification reads output columns");
        // The check's own column is already given by its slot, so it is not repeated: slot 4 with
        // reads 4 and 7 leaves only 7. A dataset check has no slot and keeps them all.
        if (engine.slot && read.first == engine.slot->value) continue;
        engine.reads.push_back(ColumnId{read.first});
      }
      QUELT_ASSIGN_OR_RETURN(engine.fields,
                             engine_check_fields(check, *(*declaration)->record, scope));
    }
    checks.push_back(std::move(engine));
  }
  return checks;
}

// Returns the first list of findings that is not empty, in id order over the intermediates of
// region 0; lists of later intermediates are not joined to it. The span views storage owned by the
// bound intermediate, so it must not outlive that.
std::span<const Diagnostic> EnginePlanView::deferred_intermediate_findings() const {
  const ResolvedPlan& resolved = plan();
  const U32Range intermediates = resolved.region_intermediates(0);
  for (std::uint32_t id = intermediates.first; id < intermediates.end; ++id) {
    const std::shared_ptr<const analysed::BoundIntermediate>& bound = resolved.intermediate(id).bound;
    if (bound != nullptr && bound->deferred_findings != nullptr &&
        !bound->deferred_findings->empty()) {
      return *bound->deferred_findings;
    }
  }
  // No intermediate with findings gives an empty span, so callers need no separate test for
  // absence.
  return {};
}

}  // namespace quelt::resolved
