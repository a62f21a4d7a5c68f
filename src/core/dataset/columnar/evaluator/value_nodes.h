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
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/expression/truth_value.h"
#include "core/large_blocks.h"

namespace quelt {

struct DerivationContext;
struct Frame;
struct NodeRead;
struct RunState;

// The end of a run that covers the frame to its last row.
inline constexpr std::uint64_t kRunToFrameEnd = UINT64_MAX;

// What an evaluation reads besides the run state: the view of the rows that
// drive the frame, the primary input, the frame under construction (with the
// source rows of each of its rows) and the region it belongs to. The run,
// frame rows [run_first, run_end), is what a window covers.
struct ColumnEvaluationContext {
  FrameView source;
  FrameView primary;
  Frame* frame = nullptr;
  std::uint32_t region = 0;
  std::uint64_t run_first = 0;
  std::uint64_t run_end = kRunToFrameEnd;
  // The region's declared inputs, in declaration order.
  std::span<const FrameView> inputs{};
  // The rows of the frame completed before the current template: what a
  // relation over the dataset's own rows sees.
  std::uint64_t completed_rows = 0;
  // Set while the derived fields of a donor frame are completed.
  const DerivationContext* derivation = nullptr;
  // The values a key expression's record reads take, in its variable order.
  std::span<const OwnedCell> record{};
};

// The run's declared inputs as views, in declaration order: what the
// lookups of region 0 read their records from.
std::vector<FrameView> declared_input_views(const RunState& run);

// The derivations of a donor frame read the current values of the row that
// selected each donor row: with `chunk` 0 every row reads the same values,
// otherwise row r reads values[r * chunk, (r + 1) * chunk). Their relations
// are evaluated in the caller's context. A field read through a collection
// reads the one donor row the frame row stands for: row r of `block`,
// whatever view the read names.
struct DerivationContext {
  std::span<const OwnedCell> values;
  std::uint64_t chunk = 0;
  const ColumnEvaluationContext* caller = nullptr;
  FrameView block{};
};

// Current value `value` of donor row `row`, as the derivation context holds
// it; a value or row outside the held values is a broken invariant.
CellRef read_aggregate_value(const DerivationContext& derivation, std::uint64_t value,
                             std::uint64_t row);

// The node for the rows; `top_level` is set when the value becomes a column's
// and is handed on only by case, first_available and pass-through nodes.
std::expected<ColumnBuffer, ExecutionError> evaluate_value_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    std::span<const std::uint64_t> rows, bool top_level);

// Whether a lookup read counts its outcomes (no record, several records),
// and under which name: the reader's `handler_name` followed by the
// outcome's word, or without one the lookup's name as the read writes it.
struct LookupOutcomeCount {
  bool counted = true;
  std::optional<std::string_view> handler_name;
};

// A name a node binds, read for a frame row: a column of the frame (Missing
// until the row's cell is completed) or a field of the row's first source
// row. A read outside the source view fails with the field read failure
// naming `name` and the source row. A lookup read counts its outcomes as
// `outcomes` says.
std::expected<OwnedCell, ExecutionError> read_bound_reference(
    RunState& run, const ColumnEvaluationContext& context, const NodeRead& read,
    std::string_view name, std::uint64_t row, LookupOutcomeCount outcomes = {});

std::expected<TruthValue, ExecutionError> evaluate_condition_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node, std::uint64_t row);
std::expected<LargeVector<TruthValue>, ExecutionError> evaluate_filter_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node,
    std::span<const std::uint64_t> rows);

// The key cells of a frame row when every key column of the row is
// completed (a completed cell may be missing); none otherwise. A region with
// a key override has an empty key.
std::optional<RowKey> read_complete_row_key(const RunState& run,
                                            const ColumnEvaluationContext& context,
                                            std::uint64_t row);

// The cell failure of a row: with `with_key` set it carries the row's
// complete key (none when the key is incomplete).
ExecutionError wrap_cell_failure(const RunState& run, const ColumnEvaluationContext& context,
                                 Diagnostic diagnostic, bool with_key, std::uint64_t row);

// The diagnostic of an evaluation failure of a flag's condition.
Diagnostic project_expression_failure(const EvaluationFailure& failure);

// A float or date frame column's cells at `first` plus each of `rows`, as
// typed values: floats as they are (NaN counts as missing), dates as their
// order keys; `present` says which rows hold one. None for another kind of
// column. The rows must lie in the column.
std::optional<TypedNameKind> gather_frame_typed(const ColumnBuffer& buffer, std::uint64_t first,
                                                std::span<const std::uint64_t> rows,
                                                std::span<double> values,
                                                std::span<std::uint8_t> present);

}  // namespace quelt
