// A value-level entry's effective metadata (what it leaves out is its
// column's) and its where conditions resolved against a dataset's columns.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

struct SubmissionColumn;
struct SubmissionWhereCondition;

// One where condition tied to a column position.
struct CompiledWhereCondition {
  // In declared order, as plain texts.
  std::vector<std::string> values;
  // The where column's position among the names the caller resolved against.
  std::size_t column = 0;
  // NE or NOTIN: the row is selected when its value equals none of `values`.
  bool negated = false;
  friend bool operator==(const CompiledWhereCondition&, const CompiledWhereCondition&) = default;
};

// A deep copy of the entry's metadata whose absent fields hold copies of the
// column's, with the column's locations. Origins are never merged: an entry
// that lists any origin keeps exactly its own list.
SubmissionColumn inherit_column_metadata(const SubmissionColumn& entry,
                                         const SubmissionColumn& column);

// One condition per where condition, in declared order, each naming the
// first position whose name equals its column byte for byte; none as soon as
// one where column names none of them.
std::optional<std::vector<CompiledWhereCondition>> resolve_where_conditions(
    std::span<const SubmissionWhereCondition> where, std::span<const std::string> column_names);

}  // namespace quelt
