/*
 * Turns the compiled check records of a description into the bound verification entries of an
 * analysed declaration, group by group and record by record in their stored order. For a record,
 * the kind it holds picks a variant number and decides which columns, references and predicates
 * are collected for the plan build. Predicate names resolve to output columns or, for assertions
 * and row counts, to fields of declared lookups. The first refusal ends the walk and is returned
 * with the record's path, while groups lowered before it are already in the declaration, so the
 * declaration is complete only when the call succeeds.
 */
#include "core/dataset/resolved/description_verifications.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/refusal_placement.h"
#include "core/expression/bound_expression.h"
#include "core/result.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/checks/verification_set.h"
#include "core/specification/row_analysis/dataset_description.h"

namespace quelt::resolved {

namespace {

// The bound verification variants the compiled kinds are numbered by.
constexpr std::uint8_t kGroupedRowCountVariant = 0;
// The numbers are not contiguous: 1, 17, 19 and 22 have no constant here. They are stored in
// BoundVerification::variant as they stand, so a number cannot be changed without changing what
// reads that field.
constexpr std::uint8_t kNotMissingVariant = 2;
constexpr std::uint8_t kMandatoryVariant = 3;
constexpr std::uint8_t kDataTypeVariant = 4;
constexpr std::uint8_t kAllowedValuesVariant = 5;
// The next two names differ by one letter: this one marks a membership in a fixed list, the plural
// one a membership whose lists depend on row conditions.
constexpr std::uint8_t kCodelistVariant = 6;
constexpr std::uint8_t kCodelistsVariant = 7;
constexpr std::uint8_t kInventoryVariant = 8;
constexpr std::uint8_t kScopedMaxLengthVariant = 9;
constexpr std::uint8_t kValueLevelMultipleVariant = 10;
constexpr std::uint8_t kValueLevelUnmatchedVariant = 11;
constexpr std::uint8_t kRangeVariant = 12;
constexpr std::uint8_t kMaxLengthVariant = 13;
constexpr std::uint8_t kMaxLengthTextVariant = 14;
constexpr std::uint8_t kMatchesVariant = 15;
constexpr std::uint8_t kRefusedVariant = 16;
constexpr std::uint8_t kAssertVariant = 18;
constexpr std::uint8_t kUniqueVariant = 20;
constexpr std::uint8_t kAllOrNoneVariant = 21;
constexpr std::uint8_t kPlainRowCountVariant = 23;

using VerificationStatus = std::expected<void, ResolutionError>;

// What a predicate may read besides the output columns: the declared
// lookups of the description, matched to each output row. None where a
// predicate reads output columns only.
struct PredicateLookups {
  // Both pointers are borrowed from the arguments of lower_description_verifications and hold for
  // that call. They are set together: code tests `description` alone and then calls through
  // `read_field` without a test of its own.
  const rows::DatasetDescription* description = nullptr;
  const LookupFieldReader* read_field = nullptr;
};

// The field a lookup name (`ID.FIELD`) reads: the lookup's declared source
// and the field's position among the source's columns.
std::expected<analysed::Reference, ResolutionError> lookup_name_reference(
    const PredicateLookups& lookups, const AdmittedName& named, std::uint64_t entry) {
  // Dereferenced without a test because verification_references refuses a lookup name before
  // coming here when no description was given.
  const rows::DatasetDescription& description = *lookups.description;
  // Lookup sources follow as many sources as there are input columns entries. With 2 of those, the
  // lookup at position 1 is source 3, which needs at least 4 bound sources; fewer refuse below.
  const std::size_t source = description.input_columns.size() + std::size_t{named.position};
  // Only the first dot separates: `A.B.C` gives the field name `B.C`. A name without a dot has no
  // field part and is refused.
  const std::size_t dot = named.name.find('.');
  if (source >= description.bound_sources.size() || dot == std::string::npos) {
    return std::unexpected(unsupported_at("verification lookup read outside the plan", entry));
  }
  const std::string_view field_name = std::string_view(named.name).substr(dot + 1);
  const binder::SourceColumnList columns =
      binder::source_column_names(description.bound_sources[source], description.input_columns);
  const auto found = std::ranges::find(columns.names, field_name);
  if (found == columns.names.end()) {
    return std::unexpected(unsupported_at("verification lookup read outside the plan", entry));
  }
  // The offset in the column name list is the field number the reader expects, so a field found
  // third is passed as 2. A refusal by the reader goes back to the caller unchanged.
  return (*lookups.read_field)(source,
                               static_cast<std::uint64_t>(found - columns.names.begin()));
}

// What each name the predicate reads is, in the order of the expression's
// distinct names: an output column by its position, or, where lookups may
// be read, a lookup's field matched to the row.
std::expected<std::vector<analysed::Reference>, ResolutionError> verification_references(
    const BoundPredicate& predicate, std::uint64_t entry, const PredicateLookups& lookups = {}) {
  std::vector<analysed::Reference> references;
  // Tested before the loop, which reads the identifiers through this pointer.
  if (predicate.expression == nullptr) {
    return std::unexpected(unsupported_at("verification predicate outside the plan", entry));
  }
  // Walking the expression's identifiers, not `predicate.names`, makes reference i belong to
  // identifier i. The engine lowering later pairs names with reads by that position, so a name may
  // be refused here but not skipped.
  for (const std::string& identifier : predicate.expression->identifiers) {
    const auto named = std::ranges::find(predicate.names, identifier, &AdmittedName::name);
    if (named == predicate.names.end()) {
      return std::unexpected(unsupported_at("verification lookup read outside the plan", entry));
    }
    if (named->kind == AdmittedNameKind::Column) {
      references.push_back(
          analysed::Reference{analysed::Reference::Tag::Column, named->position, 0, nullptr});
      continue;
    }
    // A caller that passes no lookups, as the `when` of a not-missing check does, gets a refusal
    // for a name that is not an output column.
    if (lookups.description == nullptr) {
      return std::unexpected(unsupported_at("verification lookup read outside the plan", entry));
    }
    QUELT_ASSIGN_OR_RETURN(analysed::Reference reference,
                           lookup_name_reference(lookups, *named, entry));
    references.push_back(std::move(reference));
  }
  return references;
}

std::expected<analysed::PredicateRef, ResolutionError> verification_predicate(
    const std::optional<BoundPredicate>& predicate, std::uint64_t entry,
    const PredicateLookups& lookups) {
  // An absent predicate succeeds with an empty reference, so a missing `when` or filter stays
  // distinct from a predicate that was refused.
  if (!predicate) return analysed::PredicateRef{};
  QUELT_ASSIGN_OR_RETURN(std::vector<analysed::Reference> references,
                         verification_references(*predicate, entry, lookups));
  auto lowered = std::make_shared<analysed::Predicate>();
  lowered->expression = predicate->expression;
  lowered->text = predicate->path;
  lowered->references = std::move(references);
  return analysed::PredicateRef(std::move(lowered));
}

// Widens the positions to 64 bits and keeps their order and any repeats.
std::vector<std::uint64_t> column_positions(std::span<const std::uint32_t> columns) {
  return std::vector<std::uint64_t>(columns.begin(), columns.end());
}

// The columns the where lists' conditions read, added to the references
// once each.
void add_where_references(std::span<const WhereConditionSet> where_lists,
                          std::vector<std::uint64_t>& references) {
  // The search covers what `references` already holds, so repeated calls on one vector also merge:
  // conditions on columns 4, 7 and 4 add 4 and 7, and a later list reading 7 adds nothing.
  // First-seen order is kept.
  for (const WhereConditionSet& where_list : where_lists) {
    for (const WhereCondition& condition : where_list) {
      if (std::ranges::find(references, std::uint64_t{condition.column}) == references.end()) {
        references.push_back(condition.column);
      }
    }
  }
}

// The bound verification of one compiled record: its variant and what the
// plan build reads of it (columns, references, predicates).
std::expected<analysed::BoundVerification, ResolutionError> bound_verification(
    const VerificationKind& kind, std::uint64_t entry, const PredicateLookups& lookups) {
  // A branch sets the variant and only the parts its kind has; the rest stay as constructed. A new
  // kind needs a branch of its own, or its records reach the refusal at the end.
  analysed::BoundVerification bound;
  using namespace verification_kind;
  if (const auto* not_missing = std::get_if<NotMissing>(&kind)) {
    bound.variant = kNotMissingVariant;
    // No lookups are passed, so the references that come back are output columns and their index
    // alone identifies them. With lookups admitted, a lookup's index would be taken for a column
    // position.
    if (not_missing->when) {
      QUELT_ASSIGN_OR_RETURN(const std::vector<analysed::Reference> references,
                             verification_references(*not_missing->when, entry));
      for (const analysed::Reference& reference : references) {
        bound.references.push_back(reference.index);
      }
    }
  } else if (std::holds_alternative<AllowedValues>(kind)) {
    bound.variant = kAllowedValuesVariant;
  } else if (std::holds_alternative<Range>(kind)) {
    bound.variant = kRangeVariant;
  } else if (std::holds_alternative<MaxLength>(kind)) {
    bound.variant = kMaxLengthVariant;
  } else if (std::holds_alternative<Matches>(kind)) {
    bound.variant = kMatchesVariant;
  } else if (std::holds_alternative<Refused>(kind)) {
    // A refused declaration still becomes an entry rather than an error here; its refusal stays in
    // the compiled record.
    bound.variant = kRefusedVariant;
  } else if (const auto* unique = std::get_if<Unique>(&kind)) {
    bound.variant = kUniqueVariant;
    bound.columns = column_positions(unique->columns);
  } else if (const auto* all_or_none = std::get_if<AllOrNone>(&kind)) {
    bound.variant = kAllOrNoneVariant;
    bound.columns = column_positions(all_or_none->columns);
  } else if (const auto* assertion = std::get_if<Assert>(&kind)) {
    bound.variant = kAssertVariant;
    // Both predicates may read lookups, and either may be absent. A refusal of `when` returns
    // before `require` is looked at.
    QUELT_ASSIGN_OR_RETURN(bound.condition, verification_predicate(assertion->when, entry, lookups));
    QUELT_ASSIGN_OR_RETURN(bound.required,
                           verification_predicate(assertion->require, entry, lookups));
  } else if (std::holds_alternative<PlainRowCount>(kind)) {
    bound.variant = kPlainRowCountVariant;
  } else if (const auto* count = std::get_if<RowCount>(&kind)) {
    // A RowCount record takes variant 0 whether or not it names group columns. The separate
    // PlainRowCount kind takes 23 and has nothing to collect.
    bound.variant = kGroupedRowCountVariant;
    if (count->group_by) bound.group_by = column_positions(*count->group_by);
    QUELT_ASSIGN_OR_RETURN(bound.filter, verification_predicate(count->filter, entry, lookups));
    QUELT_ASSIGN_OR_RETURN(bound.condition, verification_predicate(count->when, entry, lookups));
  } else if (const auto* mandatory = std::get_if<Mandatory>(&kind)) {
    bound.variant = kMandatoryVariant;
    // Without conditions the check applies unconditionally and adds no references.
    if (mandatory->requirement.conditions) {
      add_where_references(*mandatory->requirement.conditions, bound.references);
    }
  } else if (const auto* iso = std::get_if<Iso8601Text>(&kind)) {
    // The variant is named for a data type, but the record that reaches it is the ISO 8601 text
    // check.
    bound.variant = kDataTypeVariant;
    if (iso->scope) add_where_references(iso->scope->where_lists, bound.references);
  } else if (const auto* inventory = std::get_if<InventoryVocabulary>(&kind)) {
    bound.variant = kInventoryVariant;
    if (inventory->overrides) {
      for (const ValueLevelSetting& setting : inventory->overrides->settings) {
        // The helper takes a span of where lists, so a single list is wrapped as a span of one.
        // Columns shared between settings are still added once, because all settings fill the same
        // vector.
        add_where_references(std::span(&setting.where_list, 1), bound.references);
      }
    }
  } else if (const auto* scoped = std::get_if<ValueLevelMaxLength>(&kind)) {
    bound.variant = kScopedMaxLengthVariant;
    add_where_references(scoped->scope.where_lists, bound.references);
  } else if (std::holds_alternative<MaxLengthText>(kind)) {
    bound.variant = kMaxLengthTextVariant;
  } else if (std::holds_alternative<FixedListMembership>(kind)) {
    bound.variant = kCodelistVariant;
  } else if (const auto* conditional = std::get_if<ConditionalMembership>(&kind)) {
    bound.variant = kCodelistsVariant;
    add_where_references(conditional->conditions, bound.references);
  } else if (const auto* value_level = std::get_if<ValueLevel>(&kind)) {
    bound.variant = kValueLevelMultipleVariant;
    // Gathers the columns of all the listed entries, unlike the ValueLevelEntry branch below,
    // which reads the conditions of one entry.
    for (const CompiledValueLevelEntry& listed : value_level->entries) {
      add_where_references(std::span(&listed.conditions, 1), bound.references);
    }
  } else if (const auto* value_entry = std::get_if<verification_kind::ValueLevelEntry>(&kind)) {
    bound.variant = kValueLevelUnmatchedVariant;
    add_where_references(std::span(&value_entry->entry.conditions, 1), bound.references);
  } else {
    return std::unexpected(unsupported_at("derived verification outside the plan", entry));
  }
  return bound;
}

bool is_codelist_membership(const VerificationKind& kind) {
  return std::holds_alternative<verification_kind::FixedListMembership>(kind) ||
         std::holds_alternative<verification_kind::ConditionalMembership>(kind);
}

// Whether the declared column at `entry` is a str column.
bool text_column(const analysed::AnalyzedDeclaration& declaration, std::uint64_t entry) {
  // The bounds test comes first, so an entry past the column kinds reads as not text instead of
  // reading past the vector. For the dataset's own entry this turns a codelist membership into a
  // refusal.
  return entry < declaration.column_kinds.size() &&
         declaration.column_kinds[entry] == static_cast<std::uint8_t>(ColumnType::Str);
}

// The name a verification's findings are reported under: its declared id,
// else its spec path; a refused declaration's path is its refusal's.
std::string verification_name(const VerificationRecord& record) {
  if (record.id) return *record.id;
  if (!record.path.empty()) return record.path;
  if (const auto* refused = std::get_if<verification_kind::Refused>(&record.kind)) {
    // The diagnostic is built just to obtain a path, and its first path is taken. Records with no
    // id and no path at all share the fallback name below.
    const Diagnostic diagnostic = verification_refusal_diagnostic(refused->refusal);
    if (!diagnostic.spec_paths.empty()) return diagnostic.spec_paths.front();
  }
  return "verifications";
}

}  // namespace

VerificationStatus lower_description_verifications(
    const std::shared_ptr<const rows::DatasetDescription>& description,
    analysed::AnalyzedDeclaration& declaration, const LookupFieldReader& read_lookup_field) {
  const PredicateLookups lookups{description.get(), &read_lookup_field};
  const std::uint64_t dataset_entry = description->catalogued_names.size();
  for (const rows::CheckGroup& group : description->check_groups) {
    // With 3 catalogued names, entries 0 to 2 are columns, 3 is the dataset and 4 is refused.
    if (group.entry > dataset_entry) {
      return std::unexpected(unsupported_at("verification entry outside the plan", group.entry));
    }
    std::vector<analysed::VerificationEntry> entries;
    for (const VerificationRecord& record : group.checks.records) {
      if (is_codelist_membership(record.kind) && !text_column(declaration, group.entry)) {
        // The terms are texts; a numeric column would compare them with
        // numbers and fail every value.
        return std::unexpected(placed_at(
            unsupported_at("codelist membership of a non-text column outside the plan", group.entry),
            record.path));
      }
      auto verification = bound_verification(record.kind, group.entry, lookups);
      if (!verification) {
        return std::unexpected(placed_at(std::move(verification).error(), record.path));
      }
      // The record pointer set next shares ownership of the whole description while pointing at
      // one record inside it. A single surviving entry therefore keeps the description alive, and
      // the record must stay at its address.
      analysed::BoundVerification bound = *std::move(verification);
      // The record lives in the description, which the declaration keeps.
      bound.record = std::shared_ptr<const VerificationRecord>(description, &record);
      std::string name = verification_name(record);
      // The name is copied into the warning set before it is moved into the entry below; in the
      // reverse order the set could receive an empty name.
      if (record.warning) declaration.warning_names.insert(name);
      entries.push_back(analysed::VerificationEntry{
          std::make_shared<const analysed::BoundVerification>(std::move(bound)), std::move(name)});
    }
    // Dataset entries are appended to one flat list, so several dataset groups add up. A column
    // group becomes one ColumnVerifications of its own, even when it has no records.
    if (group.entry == dataset_entry) {
      std::ranges::move(entries, std::back_inserter(declaration.dataset_verifications));
    } else {
      declaration.column_verifications.push_back(
          analysed::ColumnVerifications{group.entry, std::move(entries)});
    }
  }
  return {};
}

}  // namespace quelt::resolved
