// The study terminology of a project checked as a whole: codelist
// identifiers and names unique across every source, each codelist's shape,
// its items' values against its data type, repeated values, item fields
// that only some items declare, and sponsor extensions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/codelist_source/codelist_source.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The codes are fixed; they are the problem numbers the project
// diagnostics read.
enum class TerminologyProblem : std::uint8_t {
  DuplicateId = 0,
  DuplicateName = 1,
  FormatNameMismatch = 2,   // "$" only and always for text codelists
  ItemsAndExternal = 3,     // both, or neither
  ItemValueType = 4,        // the value does not fit the data type
  DuplicateItemValue = 5,
  PartialDecodes = 6,       // some items have a decode, some not
  PartialRanks = 7,
  ExtensionNotAllowed = 8,  // extended, but not extensible or no standard
  ExtendedAlias = 9,
};

struct TerminologyIssue {
  TerminologyProblem problem = TerminologyProblem::DuplicateId;
  // The item's position in its codelist's items: problems 4, 5, 8 and 9.
  std::optional<std::uint64_t> item;
  std::uint64_t source = 0;    // position in the list of sources checked
  std::uint64_t codelist = 0;  // position in its source
  friend bool operator==(const TerminologyIssue&, const TerminologyIssue&) = default;
};

// Every issue, per source and codelist in order: 0, 1, 2, 3, then for each
// item 4, 5, 8, 9, then 6 and 7. Never fails.
std::vector<TerminologyIssue> check_codelist_terminology(
    std::span<const CodelistSource> sources);

// The total order of the duplicate check: by the numeric flag (false
// first), then by category (missing, str, numbers, bool, date, datetime;
// int and float share one category when the flag is set, so 1 and 1.0 are
// the same value there, and float follows int otherwise), then by value.
std::strong_ordering compare_codelist_values(bool first_numeric, const OwnedCell& first,
                                             bool second_numeric, const OwnedCell& second);

}  // namespace quelt
