/*
 * Reduces the source rows behind one frame row to a single owned cell. The rows are narrowed by
 * the optional predicate, then their present cells are encoded as keys to count the distinct
 * values. Fewer than two distinct values settle the answer; otherwise the order terms choose a
 * row, or the call fails when there are none. A failed predicate or cell read ends the evaluation
 * at once with its error.
 */
#include "core/dataset/columnar/evaluator/collection_filter.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/dataset/columnar/buffers/cell_order.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/dataset/columnar/plan/node_field_reader.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/row_access.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

// The predicate is bound and prepared once, then evaluated per row through the same reader. Kept
// rows stay in the order of `rows`, which later decides which cell counts as the first.
std::expected<std::vector<std::uint64_t>, ExecutionError> collection_kept_rows(
    const RunState& run, const FrameView& view, std::span<const std::uint64_t> rows,
    std::uint32_t filter) {
  const PlanValueNode& node = run.plan->value_node(filter);
  const BoundNamesPayload& predicate = node_predicate(node, "a collection filter holds its predicate");
  FrameFieldReader reader(view, node, predicate.names);
  const PreparedExpression prepared(*predicate.expression, reader);
  std::vector<std::uint64_t> kept;
  for (std::uint64_t row : rows) {
    QUELT_ASSIGN_OR_RETURN(const TruthValue truth, predicate_truth_at(prepared, reader, row));
    // A Missing truth drops the row just as False does.
    if (truth == TruthValue::True) kept.push_back(row);
  }
  return kept;
}

// Turns a failed cell read into an execution error carrying the request's field name and the
// source row. Order term columns are read through here as well.
std::expected<CellRef, ExecutionError> collection_read(const FrameView& view,
                                                       const CollectionRequest& request,
                                                       std::uint64_t row, std::uint64_t column) {
  auto cell = read_frame_cell(view, row, column);
  if (!cell) {
    return std::unexpected(ExecutionError(execution_failure::FieldRead{
        std::string(request.field_name), cell.error(), std::nullopt, row}));
  }
  return *cell;
}

// Whether `candidate` comes before `chosen` under the order terms, ties by
// row position.
std::expected<std::weak_ordering, ExecutionError> collection_compare_rows(
    const FrameView& view, const CollectionRequest& request, std::uint64_t left,
    std::uint64_t right) {
  // The first term that tells the rows apart decides, so later terms are read only on a tie.
  for (const CollectionOrderTerm& term : request.order->terms) {
    QUELT_ASSIGN_OR_RETURN(const CellRef a, collection_read(view, request, left, term.column));
    QUELT_ASSIGN_OR_RETURN(const CellRef b, collection_read(view, request, right, term.column));
    const std::weak_ordering order =
        compare_cells_for_order(a, b, CellOrder{term.descending, term.missing_first});
    if (order != 0) return order;
  }
  return left <=> right;
}

}  // namespace

std::expected<OwnedCell, ExecutionError> evaluate_collection_filter(
    RunState& run, const ColumnEvaluationContext& context, const CollectionRequest& request,
    std::uint64_t row) {
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  QUELT_CHECK_LT(row, context.frame->row_count(), "an evaluated row lies in the frame");
  // Inside a derivation the frame row stands for one row of the block.
  const FrameView& view =
      context.derivation != nullptr ? context.derivation->block : context.source;
  // A local that lasts to the end of the function, since the span taken from it below is read
  // throughout.
  const RowSourceRows sources =
      context.derivation != nullptr ? RowSourceRows::single(row) : row_source_rows(*context.frame, row);
  const std::span<const std::uint64_t> collection = sources.rows();
  std::vector<std::uint64_t> kept;
  if (request.filter) {
    QUELT_ASSIGN_OR_RETURN(kept, collection_kept_rows(run, view, collection, *request.filter));
  } else {
    kept.assign(collection.begin(), collection.end());
  }
  // A lone row has nothing to disagree with, so its cell is the answer, Missing included, without
  // building any key.
  if (kept.size() == 1 && request.order == nullptr) {
    QUELT_ASSIGN_OR_RETURN(const CellRef cell,
                           collection_read(view, request, kept.front(), request.column));
    return own_cell(cell);
  }
  std::optional<CellRef> first;
  std::unordered_set<std::string> distinct;
  std::vector<std::uint64_t> candidates;
  std::string encoded;
  for (std::uint64_t source_row : kept) {
    QUELT_ASSIGN_OR_RETURN(const CellRef cell,
                           collection_read(view, request, source_row, request.column));
    // Missing cells do not count as a value: Missing, 5, 5 holds one distinct value and answers 5.
    if (std::holds_alternative<Missing>(cell)) continue;
    if (!first) first = cell;
    // The string is reused between rows; without clearing, each key would also contain the ones
    // before it.
    encoded.clear();
    append_key_scalar(encoded, cell, true);
    distinct.insert(encoded);
    // Only rows with a present cell become candidates, so the order rule cannot choose a missing
    // value.
    if (request.order != nullptr) candidates.push_back(source_row);
  }
  // No present cell leaves `first` empty and gives Missing. With one distinct key, the first cell
  // read stands for all of them.
  if (distinct.size() < 2) return first ? own_cell(*first) : OwnedCell{Missing{}};
  if (request.order == nullptr) {
    return std::unexpected(ExecutionError(execution_failure::MultipleValues{
        std::string(request.field_name), std::string(request.label),
        read_complete_row_key(*run.plan, context, row), distinct.size()}));
  }
  // Not empty here: two distinct keys need at least two present cells, and each added its row.
  std::uint64_t chosen = candidates.front();
  for (std::size_t index = 1; index < candidates.size(); ++index) {
    QUELT_ASSIGN_OR_RETURN(const std::weak_ordering order,
                           collection_compare_rows(view, request, candidates[index], chosen));
    // If rows 4 and 7 tie on every term, comparing 7 with 4 gives greater by position, so
    // `keep_last` takes 7 and otherwise 4 stays.
    if (request.order->keep_last ? order > 0 : order < 0) chosen = candidates[index];
  }
  // The row the order rule chose is the answer the declaration asked for,
  // no outcome of its own, as for a relation's or a join's kept record.
  QUELT_ASSIGN_OR_RETURN(const CellRef answer, collection_read(view, request, chosen, request.column));
  return own_cell(answer);
}

}  // namespace quelt
