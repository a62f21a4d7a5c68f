/*
 * Answers questions about a check kind by direct lookup in one constant table whose rows stand in
 * the numeric order of the enum. check_kind_info indexes the table, whole_dataset_check reads the
 * scope from the row it gets back, and check_kind_of_verification turns a declared variant number
 * into a kind that both accept. No state is kept, so the calls may come in any order.
 */
#include "core/dataset/check_kind.h"

#include <array>

#include "core/internal_error.h"

namespace quelt {

namespace {

// A key's uniqueness, `unique`, `all_or_none`, the row counts, the share of
// missing values that `not_missing` may allow and an entry that must select
// some row all look at rows together, so they are dataset checks wherever
// the schedule places them.
constexpr std::array<PlanCheckKindInfo, kPlanCheckKindCount> kCheckKinds{{
    {PlanCheckKind::KeyColumn, "key_column", CheckScope::Dataset},
    {PlanCheckKind::WholeKey, "keys", CheckScope::Dataset},
    {PlanCheckKind::IntermediateUnique, "intermediate_unique", CheckScope::Dataset},
    {PlanCheckKind::NotMissing, "not_missing", CheckScope::Dataset},
    {PlanCheckKind::Mandatory, "mandatory", CheckScope::Row},
    {PlanCheckKind::DataType, "data_type", CheckScope::Row},
    {PlanCheckKind::AllowedValues, "allowed_values", CheckScope::Row},
    {PlanCheckKind::Codelist, "codelist", CheckScope::Row},
    {PlanCheckKind::Codelists, "codelists", CheckScope::Row},
    {PlanCheckKind::Inventory, "inventory", CheckScope::Row},
    {PlanCheckKind::MaxLength, "max_length", CheckScope::Row},
    {PlanCheckKind::ValueLevelMultiple, "value_level_multiple", CheckScope::Row},
    {PlanCheckKind::ValueLevelUnmatched, "value_level_unmatched", CheckScope::Dataset},
    {PlanCheckKind::Range, "range", CheckScope::Row},
    {PlanCheckKind::MaxLengthCount, "max_length_count", CheckScope::Row},
    {PlanCheckKind::MaxLengthText, "max_length_text", CheckScope::Row},
    {PlanCheckKind::Matches, "matches", CheckScope::Row},
    {PlanCheckKind::DeferredDiagnostic, "deferred_diagnostic", CheckScope::Row},
    {PlanCheckKind::DeferredRefusal, "deferred_refusal", CheckScope::Row},
    {PlanCheckKind::Assert, "assert", CheckScope::Row},
    {PlanCheckKind::ReadOnly, "read_only", CheckScope::Row},
    {PlanCheckKind::Unique, "unique", CheckScope::Dataset},
    {PlanCheckKind::AllOrNone, "all_or_none", CheckScope::Dataset},
    {PlanCheckKind::RowCountIntegerBounds, "row_count", CheckScope::Dataset},
    {PlanCheckKind::RowCountTextBounds, "row_count", CheckScope::Dataset},
    {PlanCheckKind::RowCount, "row_count", CheckScope::Dataset},
}};

}  // namespace

// The row's own kind is not compared with the argument, so a kind inserted in the enum needs its
// row at the same position here.
const PlanCheckKindInfo& check_kind_info(PlanCheckKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  QUELT_CHECK_LT(index, kCheckKinds.size(), "a check kind within the kind table");
  return kCheckKinds[index];
}

PlanCheckKind check_kind_of_verification(std::uint8_t variant) {
  // Variants 2 to 23 move up by one: 2 gives NotMissing (3) and 23 gives RowCountTextBounds (24).
  // Variants 0 and 1 must be caught first, since the shift would turn them into WholeKey and
  // IntermediateUnique.
  QUELT_CHECK_LT(variant, 24u, "a verification variant");
  if (variant < 2) return PlanCheckKind::RowCount;
  return static_cast<PlanCheckKind>(variant + 1);
}

bool whole_dataset_check(PlanCheckKind kind) {
  return check_kind_info(kind).scope == CheckScope::Dataset;
}

}  // namespace quelt
