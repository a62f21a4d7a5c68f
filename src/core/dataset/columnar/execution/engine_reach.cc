/*
 * Fills the evaluator's function table with the grouping, relation and intermediate evaluations,
 * so that the evaluator can call them through the table. The entries are plain functions that
 * receive the run state as an argument.
 */
#include "core/dataset/columnar/execution/engine_reach.h"

#include "core/dataset/columnar/evaluator/evaluator_reach_port.h"

#include "core/dataset/columnar/grouping/aggregates.h"
#include "core/dataset/columnar/grouping/windows.h"
#include "core/dataset/columnar/relations/joins.h"
#include "core/dataset/columnar/relations/odm_reads.h"
#include "core/dataset/columnar/relations/relation_reads.h"

namespace quelt {
namespace {

std::expected<ColumnBuffer, ExecutionError> intermediate_values(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    std::span<const std::uint64_t> rows) {
  // The wrapper fixes the last argument to true, which the table's callers cannot choose.
  return evaluate_intermediate_node(run, context, node, rows, true);
}

constexpr EvaluatorReach kEngineReach{
    .window_values = evaluate_window_value_node,
    .aggregate_values = evaluate_aggregate_value_node,
    .odm_read_values = evaluate_odm_read_node,
    .join_values = evaluate_join_value_node,
    .intermediate_values = intermediate_values,
    .relation_read = read_relation_reference,
    .relation_rows = read_relation_rows,
    .relation_rows_pair = read_relation_rows_pair,
    .relation_field = evaluate_named_relation,
};

}  // namespace

// Every caller gets the same constant table, so the reference stays valid and nothing in it
// belongs to one run.
const EvaluatorReach& engine_reach() { return kEngineReach; }

}  // namespace quelt
