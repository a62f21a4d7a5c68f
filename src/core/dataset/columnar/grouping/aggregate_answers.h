// The answers of an aggregate over the related rows one evaluation selected:
// the derived columns of the selected rows, each binding's reduction and the
// aggregate's expression over the reductions.
#pragma once

#include <cstdint>
#include <expected>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct AggregatePlan;
struct AggregateRowCells;
struct AggregateSelection;
struct ColumnEvaluationContext;
struct RunState;

// The aggregate's value at output row `row` over the selection.
std::expected<OwnedCell, ExecutionError> evaluate_aggregate_selection(
    RunState& run, const ColumnEvaluationContext& context, const AggregatePlan& plan,
    AggregateRowCells& cells, const AggregateSelection& selection, std::uint64_t row);

}  // namespace quelt
