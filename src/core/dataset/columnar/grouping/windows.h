// Windows: a value per row of the current run computed from the run's rows
// taken together (row numbers, ranks, a value read from another row, the
// last present value carried forward, a baseline flag).
//
// A window reads its rows through the window view: the frame's columns, then
// one column per named read, whose values are read once per row when the
// window's state is built. The run is cut into partitions by the group_by
// columns; each partition is ordered, filtered and computed only when a row
// of it is first asked for.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/large_blocks.h"
#include "core/plan/plan_records.h"

namespace quelt {

struct ColumnEvaluationContext;
struct HashSeed;
struct RowGroups;
struct RunState;

enum class WindowFunction : std::uint8_t {
  RowNumber,
  RankCompetition,
  RankDense,
  RowValue,
  Locf,
  BaselineFlag,
};

// Columns are window-view columns. `source` serves RowValue, Locf and
// BaselineFlag; `date` and `reference` BaselineFlag; `offset` (never 0)
// RowValue; `flag` is include_current of Locf and inclusive of BaselineFlag.
struct WindowOperation {
  WindowFunction function = WindowFunction::RowNumber;
  std::uint64_t source = 0;
  std::uint64_t date = 0;
  std::uint64_t reference = 0;
  std::int64_t offset = 0;
  bool flag = true;
};

struct WindowOrderTerm {
  std::uint64_t column = 0;
  bool descending = false;
  bool missing_first = false;
  friend bool operator==(const WindowOrderTerm&, const WindowOrderTerm&) = default;
};

// The filter is a predicate node whose reads name window-view columns: a
// read of kind 0 a frame column by its ColumnId, a read of kind 3 the
// window-view column `first`, a read of kind 1 a field of the row's first
// source row.
struct WindowSpec {
  std::vector<std::uint64_t> group_by;
  std::vector<WindowOrderTerm> order;
  std::optional<std::uint32_t> filter;
  WindowOperation operation;
};

// A value read by name for every row of the run, through the row's
// collection, from column `source_column` of the source view.
struct WindowNamedRead {
  std::string name;
  std::uint64_t source_column = 0;
};

// The payload of a window value node. The named reads are those of the
// named-read form; the plain form has none.
struct WindowNode {
  WindowSpec spec;
  ColumnId target;
  std::string label;
  std::uint32_t window = 0;
  bool named_form = false;
  std::vector<WindowNamedRead> named_reads;
};

enum class WindowValueKind : std::uint8_t { Missing, Flag, Ambiguous, Int, CellAt };

// The partitions of a run put in window order, one partition at a time as
// windows ask for them, and shared by every window over the same rows of
// the same frame with the same partitions and order terms: the members of
// partition p lie at the partitions' offsets p to p + 1, once `ordered[p]`
// is set.
struct OrderedPartitions {
  std::shared_ptr<const RowGroups> partitions;
  std::vector<WindowOrderTerm> order;
  std::uint64_t frame_version = 0;
  std::uint64_t run_start = 0;
  std::uint64_t run_length = 0;
  LargeVector<std::uint64_t> members;
  std::vector<std::uint8_t> ordered;
};

// The evaluated state of one window over one run. Values are kept as a kind
// per position and one word: the integer, the position a CellAt value reads
// (its column is the operation's source) or the partition of an Ambiguous
// value (whose baseline and tie count are the partition's).
struct WindowState {
  std::shared_ptr<const WindowNode> node;
  std::uint64_t run_start = 0;
  std::uint64_t base_columns = 0;
  std::optional<std::vector<FieldDescriptor>> widened;
  // Row-major: the named reads of position i start at i * named width.
  std::vector<OwnedCell> named_cells;
  std::uint64_t named_width = 0;
  // The run's positions by partition (which the aggregates grouping the
  // same rows alike may share), and whether each partition's values are in.
  std::shared_ptr<const RowGroups> partitions;
  // The partitions' window order shared with other windows; none when the
  // window orders each partition for itself.
  std::shared_ptr<OrderedPartitions> ordered;
  std::vector<std::uint8_t> partition_done;
  LargeVector<std::uint64_t> group_of;
  std::vector<WindowValueKind> value_kinds;
  LargeVector<std::uint64_t> value_words;
  // Per partition whose baseline is ambiguous: the baseline and the ties.
  std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>> ambiguous;

  std::uint64_t run_length() const { return group_of.size(); }
  std::uint64_t partition_count() const { return partition_done.size(); }
};

// The run state's window states by window id.
struct WindowStateMap {
  std::unordered_map<std::uint32_t, WindowState> states;
  // The window orders of the run's partitions, kept past the renewal of
  // the states: the columns a window orders by are complete before it.
  std::vector<std::shared_ptr<OrderedPartitions>> orders;
};

// The state of the window node over the context's run; the window map is
// not touched.
std::expected<WindowState, ExecutionError> evaluate_window_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node);

// The window's values for frame rows of the run, in request order; the
// state is built and stored first when the map has none for the window.
std::expected<ColumnBuffer, ExecutionError> evaluate_window_value_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    std::span<const std::uint64_t> rows);

// The Window stage of a binding whose root is a window node: its state
// built for the context's run and stored under its id, replacing an older
// one. Other nodes: nothing.
std::expected<void, ExecutionError> prepare_binding_window(RunState& run,
                                                           const ColumnEvaluationContext& context,
                                                           std::uint32_t node);

// A cell of the window view at a run position: a frame column below the
// base column count, a named read beyond it.
CellRef read_window_cell(const WindowState& state, const ColumnEvaluationContext& context,
                         std::uint64_t position, std::uint64_t column);

// The run positions 0 to run_length - 1 grouped by the cells of the
// window's group-by columns (already checked against the view), read with
// `read_window_cell`; fails with Capacity or Stopped as group_positions_by_key.
std::expected<RowGroups, ExecutionError> group_window_rows_by_key(
    std::uint64_t run_length, const WindowState& state, const ColumnEvaluationContext& context,
    HashSeed seed);

// The values of the requested frame rows, computing each partition the
// first time one of its rows is asked for. The state stored under the
// window id is taken out for the request and put back, on failure too.
std::expected<ColumnBuffer, ExecutionError> compute_window_values(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t window,
    std::span<const std::uint64_t> rows);

// Run positions a and b under the window's order terms, the lower position
// first on a tie; equal only for the same position.
std::weak_ordering compare_window_positions(const WindowState& state,
                                            const ColumnEvaluationContext& context,
                                            std::uint64_t a, std::uint64_t b);

// Empties the run's window map (fresh states for the next stage); the
// shared window orders stay.
void renew_window_states(RunState& run);
// Lets the shared window orders go, once no window of the run asks again.
void release_window_orders(RunState& run);

}  // namespace quelt
