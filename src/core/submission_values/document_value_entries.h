// The value-level entries of a column as a submission document writes them,
// read straight from the document tree with their where clauses in the
// borrowed form the where-clause rules read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/submission_values/where_clauses.h"

namespace quelt {

class Document;
struct MappingEntry;

// One where condition: the where column is the mapping key.
using DocumentWhereCondition = BorrowedWhereCondition;

// An entry's id and where conditions in document order, borrowed from the
// document, and the entry's mapping node.
struct DocumentValueEntry : WhereClauseEntry {
  std::uint64_t node = 0;
};

// The entries of the column's "submission"."value_level" sequence that
// decode, in order; empty when the column node has no such sequence.
std::vector<DocumentValueEntry> document_value_level_entries(const Document& document,
                                                             std::uint64_t column);

// Whether `declares` answers true for some column of the specification's
// "columns" sequence: for the column's first "submission" value or for one
// of its value-level entries (their mapping nodes), columns in order.
using SubmissionNodeTest = bool (*)(const Document& document, std::uint64_t node);
bool any_column_submission_declares(const Document& specification, SubmissionNodeTest declares);

// A mapping with a text "id" and a "where" mapping whose every condition
// decodes; none otherwise.
std::optional<DocumentValueEntry> decode_document_entry(const Document& document,
                                                        std::uint64_t node);

// One pair of a where mapping: a text key; a value that is the list of
// values, or a mapping with an optional "comparator" ("NE" or "NOTIN") and
// "values" (the mapping itself without that key). Values are non-empty
// texts; a values node that is no sequence gives no values. Anything else
// leaves the condition undecoded.
std::optional<DocumentWhereCondition> decode_where_condition(const Document& document,
                                                             const MappingEntry& pair);

}  // namespace quelt
