// Aggregates over related rows: every row of the frame gets one value
// reduced from the rows related to it (the rows that drove it, the rows of a
// source or relation matching its key, or the rows of its run sharing its
// group key). Keyed matching compares values (3 finds 3.0); the group key of
// a grouped aggregate is strict (3 and 3.0 are two groups).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"

namespace quelt {

struct ColumnEvaluationContext;
struct GroupingState;
struct RowGroups;
struct RunState;

// The grouping of frame rows [first, first + count) of the context's frame
// by the listed frame columns: each position's group, numbered in the order
// groups are first met, and the groups' member lists. It is made once per
// run and shared by every aggregate and window that groups the same rows of
// the same frame by the same columns; it lives until the run lets its
// aggregate memos go. A column outside the frame is a broken invariant.
struct SharedFrameGrouping {
  std::span<const std::uint32_t> group_of;
  std::uint64_t group_count = 0;
  std::shared_ptr<const RowGroups> groups;
};
// Fails with Capacity, or with Stopped when the stop poll ends the grouping.
std::expected<SharedFrameGrouping, ExecutionError> shared_frame_grouping(
    RunState& run, const ColumnEvaluationContext& context, std::span<const std::uint64_t> columns,
    std::uint64_t first, std::uint64_t count);

// The member lists of the run's shared groupings of rows [0, rows) of a
// frame by exactly the listed columns, taken in any order.
std::vector<std::shared_ptr<const RowGroups>> shared_groupings_by_columns(
    const GroupingState& state, std::span<const std::uint64_t> columns, std::uint64_t rows);

// Lets the aggregate memos go, once no step reads them; an aggregate that
// asks again makes fresh ones.
void release_aggregate_memos(GroupingState& state);

// The aggregate node's value for frame row `row`.
std::expected<OwnedCell, ExecutionError> evaluate_aggregate_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node, std::uint64_t row);

// The aggregate node for the rows, one at a time, in request order.
std::expected<ColumnBuffer, ExecutionError> evaluate_aggregate_value_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    std::span<const std::uint64_t> rows);

}  // namespace quelt
