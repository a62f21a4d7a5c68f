// The kinds of a plan's checks, one numbering for the plan build, the stage
// schedule and the partition rules. A declared verification's kind is its
// variant number plus one, except the grouped row count (variants 0 and 1),
// which is RowCount; the key and intermediate uniqueness checks come first.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quelt {

enum class PlanCheckKind : std::uint8_t {
  KeyColumn = 0,
  WholeKey = 1,
  IntermediateUnique = 2,
  NotMissing = 3,
  Mandatory = 4,
  DataType = 5,
  AllowedValues = 6,
  Codelist = 7,
  Codelists = 8,
  Inventory = 9,
  MaxLength = 10,
  ValueLevelMultiple = 11,
  ValueLevelUnmatched = 12,
  Range = 13,
  MaxLengthCount = 14,
  MaxLengthText = 15,
  Matches = 16,
  DeferredDiagnostic = 17,
  DeferredRefusal = 18,
  Assert = 19,
  ReadOnly = 20,
  Unique = 21,
  AllOrNone = 22,
  RowCountIntegerBounds = 23,
  RowCountTextBounds = 24,
  RowCount = 25,
};

// Where a check's answer comes from: the rows one at a time (any partition
// of the rows gives the same findings) or the whole dataset at once (a
// partitioned run must gather every partition before evaluating it).
enum class CheckScope : std::uint8_t { Row, Dataset };

struct PlanCheckKindInfo {
  PlanCheckKind kind;
  std::string_view name;
  CheckScope scope;
};

inline constexpr std::uint8_t kPlanCheckKindCount = 26;

// The row of the table for a kind; a kind beyond the table is a broken
// invariant.
const PlanCheckKindInfo& check_kind_info(PlanCheckKind kind);
// The kind of a declared verification of the given variant (0 to 23).
PlanCheckKind check_kind_of_verification(std::uint8_t variant);
// Whether every row must be present for the check to be evaluated.
bool whole_dataset_check(PlanCheckKind kind);

}  // namespace quelt
