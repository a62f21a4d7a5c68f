// Aggregates over related rows: every row of the frame gets one value
// reduced from the rows related to it (the rows that drove it, the rows of a
// source or relation matching its key, or the rows of its run sharing its
// group key). Keyed matching compares values (3 finds 3.0); the group key of
// a grouped aggregate is strict (3 and 3.0 are two groups).
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/dataset/columnar/column_buffer.h"
#include "core/dataset/columnar/execution_error.h"

namespace quelt {

struct ColumnEvaluationContext;
struct RunState;

// The aggregate node's value for frame row `row`.
std::expected<OwnedCell, ExecutionError> evaluate_aggregate_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node, std::uint64_t row);

// The aggregate node for the rows, one at a time, in request order.
std::expected<ColumnBuffer, ExecutionError> evaluate_aggregate_value_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    std::span<const std::uint64_t> rows);

}  // namespace quelt
