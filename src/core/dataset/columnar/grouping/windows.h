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
#include "core/dataset/columnar/grouping/window_types.h"
#include "core/large_blocks.h"
#include "core/plan/plan_records.h"

namespace quelt {

struct ColumnEvaluationContext;
struct GroupingState;
struct HashSeed;
struct RowGroups;
class RunBuffers;
struct RunState;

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

// Empties the grouping state's window map (fresh states for the next
// stage), giving the states' working vectors back to the run's buffers;
// the shared window orders stay.
void renew_window_states(GroupingState& grouping, RunBuffers& buffers);
// Lets the shared window orders go, once no window of the run asks again.
void release_window_orders(GroupingState& grouping, RunBuffers& buffers);

}  // namespace quelt
