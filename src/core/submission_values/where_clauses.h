// The where clauses of a column's value-level entries: the validation that
// reports repeated identifiers, conditions no row can be told apart by and
// entries that can select the same row, the overlap test of two clauses,
// and the closed value set a where column's codelists admit.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/specification_kinds.h"

namespace quelt {

struct CodelistCatalogue;
struct DocumentValueEntry;
struct SubmissionColumnEntry;

// One condition of a where clause, borrowed from the declaration: the row is
// selected when the where column equals one of the values (no comparator),
// differs from the one value (NE) or equals none of them (NOTIN).
struct BorrowedWhereCondition {
  std::string_view column;
  std::vector<std::string_view> values;
  WhereComparator comparator = WhereComparator::None;
};

// An entry's identifier with its where clause, conditions in declaration
// order; a row is selected when every condition holds.
struct WhereClauseEntry {
  std::string_view id;
  std::vector<BorrowedWhereCondition> conditions;
};

// The reason words, in the order of their codes.
enum class WhereFindingReason : std::uint8_t {
  NoColumns = 0,
  Self = 1,
  Undeclared = 2,
  NotOutput = 3,
  NotStr = 4,
  NoValues = 5,
  ValueCount = 6,
  DuplicateValue = 7,
  NotInCodelist = 8,
};

// "no_columns", "self", "undeclared", "not_output", "not_str", "no_values",
// "value_count", "duplicate_value" or "not_in_codelist".
std::string_view where_finding_reason_word(WhereFindingReason reason);

namespace where_finding {
// The entry repeats the id of an earlier entry of the column.
struct DuplicateIdentifier {
  std::string id;
  friend bool operator==(const DuplicateIdentifier&, const DuplicateIdentifier&) = default;
};
// A condition, or the whole clause (no where column), breaks a rule. The
// comparator is kept for value_count, the values outside the codelists for
// not_in_codelist.
struct InvalidCondition {
  WhereFindingReason reason = WhereFindingReason::NoColumns;
  std::string entry;
  std::optional<std::string> where_column;
  WhereComparator comparator = WhereComparator::None;
  std::vector<std::string> values;
  friend bool operator==(const InvalidCondition&, const InvalidCondition&) = default;
};
// The entry can select a row the earlier entry also selects.
struct Overlap {
  std::string entry;
  std::string earlier;
  friend bool operator==(const Overlap&, const Overlap&) = default;
};
}  // namespace where_finding

using WhereFinding = std::variant<where_finding::DuplicateIdentifier,
                                  where_finding::InvalidCondition, where_finding::Overlap>;

// A column of the dataset as the where columns are checked against it.
struct WhereColumn {
  std::string_view name;
  bool not_str = false;
};

// What the validation reads besides the entries: the dataset's columns, the
// output column names, the project's codelists (none without a project) and
// the specification, whose columns give the where columns' codelists.
struct WhereValidationContext {
  std::span<const WhereColumn> columns;
  const std::set<std::string, std::less<>>& output_columns;
  const CodelistCatalogue* codelists = nullptr;
  const Specification& specification;
};

// The findings of one column's entries, in the order they are met: per
// entry a repeated id, then at most one finding per condition (or
// no_columns for an empty clause), then, for an entry whose conditions all
// passed, an overlap with the first earlier accepted entry it meets.
std::vector<WhereFinding> validate_entry_where_clauses(std::span<const WhereClauseEntry> entries,
                                                       std::string_view column,
                                                       const WhereValidationContext& context);

// What the validation of a submission document's entries reads: the
// document's column entries (their declared types, and the codelists their
// submission sections and value-level entries bind), the output column
// names and the project's codelists (none without a project).
struct DocumentWhereContext {
  std::span<const SubmissionColumnEntry> columns;
  const std::set<std::string, std::less<>>& output_columns;
  const CodelistCatalogue* codelists = nullptr;
};

// The same rules, in the same order, over entries read from a document.
std::vector<WhereFinding> validate_document_where_clauses(
    std::span<const DocumentValueEntry> entries, std::string_view column,
    const DocumentWhereContext& context);

// Whether a row may satisfy both clauses. Clauses over column sets neither of
// which holds the other are taken as disjoint.
bool where_clauses_overlap(std::span<const BorrowedWhereCondition> first,
                           std::span<const BorrowedWhereCondition> second);

// The texts the where column's codelists admit: its own codelist, then those
// of its value-level entries. None without an own codelist, without a
// catalogue, or when one of them is unknown, not of text data or lists no
// items.
std::optional<std::set<std::string, std::less<>>> codelist_submission_values(
    const CodelistCatalogue* codelists, std::optional<std::string_view> own_codelist,
    std::span<const ValueLevelEntry> entries);
// The same over the names of the entries' codelists, in entry order.
std::optional<std::set<std::string, std::less<>>> codelist_names_submission_values(
    const CodelistCatalogue* codelists, std::optional<std::string_view> own_codelist,
    std::span<const std::string_view> entry_codelists);

}  // namespace quelt
