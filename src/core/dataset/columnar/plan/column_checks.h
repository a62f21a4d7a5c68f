// The operations the column and dataset checks share over a frame: the
// output columns every region completes, the key cells of a completed row,
// the text conditions of value-level entries and row selections, the
// grouping of check rows by key columns, the sample cell of a declared type
// and the lookups of check records.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/count_bounds.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct Frame;
class PlanView;
struct PlanCheckRecord;
struct CheckId;
struct RowGroups;

// One byte per column of the plan's first template: 1 when every region of
// the template completes the column.
std::vector<std::uint8_t> collect_output_column_ids(const PlanView& plan);

// The key cells of a row once every key cell is completed.
struct KeyCells {
  std::vector<OwnedCell> cells;
  std::uint64_t row = 0;
};
std::optional<KeyCells> complete_key_cells(const Frame& frame, std::span<const std::uint64_t> keys,
                                           std::uint64_t row);
std::vector<OwnedCell> collect_key_cells(const Frame& frame, std::span<const std::uint64_t> columns,
                                         std::uint64_t row);

// Holds when the column's cell is text equal to one of the values byte for
// byte, inverted when negated; a cell of another kind, a missing cell or an
// empty value list holds exactly when negated.
struct TextCondition {
  std::vector<std::string> values;
  std::uint64_t column = 0;
  bool negated = false;
};

// Matches when whether some clause holds (all its conditions hold) equals
// the expected flag.
struct ConditionSet {
  std::vector<std::vector<TextCondition>> clauses;
  bool expected = false;
};

struct OutcomeEntry {
  std::vector<TextCondition> conditions;
  bool outcome = false;
};

// The outcome of the first entry whose conditions all hold, else the fallback.
struct OutcomeTable {
  std::vector<OutcomeEntry> entries;
  bool fallback = false;
};

bool clause_holds(std::span<const TextCondition> conditions, const Frame& frame, std::uint64_t row);
bool condition_set_matches(const ConditionSet& set, const Frame& frame, std::uint64_t row);
bool select_clause_outcome(const OutcomeTable& table, const Frame& frame, std::uint64_t row);

// The rows of the frame grouped by the key columns, one row list per group
// in the order of the groups' first rows; a refused key selection (anything
// but Selected) or the grouping's failure (Capacity or Stopped) otherwise.
using CheckRowGroups = std::vector<std::vector<std::uint64_t>>;
using CheckGroupingFailure = std::variant<ColumnSelection, ExecutionError>;
std::expected<CheckRowGroups, CheckGroupingFailure> group_check_rows(
    const Frame& frame, std::span<const std::uint64_t> keys, std::uint64_t row_limit);
CheckRowGroups collect_row_groups(RowGroups&& grouping);

// The failure of a key column selection that was refused (anything but
// Selected).
ExecutionError key_columns_failure(const ColumnSelection& selection);

// A present cell of the declared type, for checks that need a sample row.
OwnedCell sample_cell(ColumnType type);

// The plan's check record of a column or dataset check.
PlanCheckRecord check_declaration(const PlanView& plan, CheckId id);
// The flag of the first check record of that name; false when none has it.
bool check_flag_by_name(const PlanView& plan, std::string_view name);

}  // namespace quelt
