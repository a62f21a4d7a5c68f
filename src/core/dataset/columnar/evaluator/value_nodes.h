// Evaluation of the value nodes of a plan over rows of the frame under
// construction, column at a time: a node answers one cell per requested row,
// in request order, and the first failing row ends the batch. The
// predicate-bearing nodes (conditions, filters, flags and formulas) read the
// names they bind through the reads of their node.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/evaluator/column_expressions.h"
#include "core/dataset/columnar/evaluator/column_context.h"
#include "core/dataset/columnar/evaluator/evaluator_reach_port.h"
#include "core/dataset/columnar/evaluator/node_names.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/expression/truth_value.h"
#include "core/large_blocks.h"

namespace quelt {

class PlanView;
class RowSource;
struct Frame;
struct NodeRead;
struct RunState;

// The run's declared inputs as views, in declaration order: what the
// lookups of region 0 read their records from.
std::vector<FrameView> declared_input_views(std::span<const RowSource* const> extra_inputs);

// The node for the rows; `top_level` is set when the value becomes a column's
// and is handed on only by case, first_available and pass-through nodes.
std::expected<ColumnBuffer, ExecutionError> evaluate_value_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    std::span<const std::uint64_t> rows, bool top_level);

std::expected<TruthValue, ExecutionError> evaluate_condition_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node, std::uint64_t row);
std::expected<LargeVector<TruthValue>, ExecutionError> evaluate_filter_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    std::span<const std::uint64_t> rows);

// The key cells of a frame row when every key column of the row is
// completed (a completed cell may be missing); none otherwise. A region with
// a key override has an empty key.
std::optional<RowKey> read_complete_row_key(const PlanView& plan,
                                            const ColumnEvaluationContext& context,
                                            std::uint64_t row);

// The cell failure of a row: with `with_key` set it carries the row's
// complete key (none when the key is incomplete).
ExecutionError wrap_cell_failure(const PlanView& plan, const ColumnEvaluationContext& context,
                                 Diagnostic diagnostic, bool with_key, std::uint64_t row);

// The diagnostic of an evaluation failure of a flag's condition.
Diagnostic project_expression_failure(const EvaluationFailure& failure);

}  // namespace quelt
