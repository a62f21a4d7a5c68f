/*
 * Reads fields through named relations, for a single row or for many rows at once. A single read
 * takes the selected row from the memo or selects it, then reads the cell from the relation's
 * frame or source, or falls back to the declared absent value. For intermediates over a donor
 * region, one shared donor frame may first be built for all unanswered rows. Such batch attempts
 * are speculative: memo and handler counts are saved before and restored on failure, and a slower
 * road then answers. Callers that get no batch result read row by row.
 */
#include "core/dataset/columnar/relations/relation_reads.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/dataset/columnar/relations/batch_lookup.h"
#include "core/dataset/columnar/relations/donor_frames.h"
#include "core/dataset/columnar/relations/joins.h"
#include "core/dataset/columnar/relations/relation_frames.h"
#include "core/dataset/columnar/relations/relations.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {

// Finds the relation's row for `row`, then reads `column` from it. There are three ways to the
// selected row: the memo, a donor region, or a choice among the rows of a frame or source. All of
// them end in the same cell read below.
std::expected<OwnedCell, ExecutionError> evaluate_named_relation(
    RunState& run, const ColumnEvaluationContext& context, const RelationReference& reference,
    std::uint32_t relation, std::uint64_t column, std::uint64_t row, bool report) {
  RelationMemo& memo = relations_state(run).memo;
  // Inside a derivation the read is answered in the enclosing context, over its primary source.
  // The derivation is cleared, so the function calls itself at most once here.
  if (context.derivation != nullptr) {
    ColumnEvaluationContext enclosing = context;
    enclosing.source = context.primary;
    enclosing.derivation = nullptr;
    return evaluate_named_relation(run, enclosing, reference, relation, column, row, report);
  }
  const PlanRelation& entry = run.plan->relation(relation);
  const RelationDeclaration& declaration = entry.declaration;
  const RelationMemoKey memo_key = relation_row_memo_key(context, row);
  const PlanRegion region = run.plan->region(context.region);
  RelationSelectionRequest request{memo_key, reference, relation,
                                   relation_source_name(declaration, region.inputs), row};

  std::optional<RelationResult> result = memo.find_result(relation, memo_key);
  std::optional<FrameWindow> frame;
  // The memo holds just a row number, which counts within the frame or the source, so the frame is
  // still needed to read the cell.
  if (result) {
    QUELT_ASSIGN_OR_RETURN(frame,
                           materialize_named_relation(run, context, relation, reference, row));
  } else if (relation_uses_donor_region(*run.plan, memo, relation)) {
    QUELT_CHECK(entry.donor_region.has_value(), "a derived intermediate has a donor region");
    const PlanRegion donor = run.plan->region(*entry.donor_region);
    bool chosen = false;
    // The first attempt passes true and is made only when the donor region has no relations of its
    // own. Its error is dropped; the call with false decides what the reader sees.
    if (!run.row_at_a_time && donor.first_relation == donor.end_relation) {
      const std::uint64_t memo_point = memo.checkpoint();
      // Copied before the attempt, since a failed one may already have counted handler uses that
      // the second call counts again.
      HandlerUseCounts handlers = clone_handler_registry(run.handlers);
      auto attempt = materialize_selected_donor(run, context, relation, reference, row, true);
      if (attempt) {
        memo.release(memo_point);
        frame = std::move(attempt->first);
        result = attempt->second;
        chosen = true;
      } else {
        assign_handler_registry(run.handlers, std::move(handlers));
        memo.rollback(memo_point);
      }
    }
    if (!chosen) {
      QUELT_ASSIGN_OR_RETURN(
          auto selected, materialize_selected_donor(run, context, relation, reference, row, false));
      frame = std::move(selected.first);
      result = selected.second;
    }
  } else {
    QUELT_ASSIGN_OR_RETURN(frame,
                           materialize_named_relation(run, context, relation, reference, row));
    // Without a frame the relation's rows are those of its source. The cell read further down
    // makes the same choice, so the row number refers to the same rows in both.
    const FrameView view =
        frame ? relation_frame_view(*frame) : relation_source_view(declaration, context);
    QUELT_ASSIGN_OR_RETURN(
        result, choose_relation_row(run, context, request, view, nullptr, frame.has_value()));
  }

  OwnedCell value;
  std::optional<std::pair<std::uint8_t, std::string_view>> outcome;
  // A relation that selected no row is no failure: the value is the declared absent one, or a
  // default cell when none is declared.
  if (result->status == RelationStatus::NoRow) {
    if (declaration.absent) value = *declaration.absent;
    outcome.emplace(kRelationAbsentKind, "absent");
  } else {
    const FrameView view =
        frame ? relation_frame_view(*frame) : relation_source_view(declaration, context);
    auto cell = read_frame_cell(view, result->row, column);
    if (!cell) {
      // The failure names an input only when the cell came straight from one; a row of a frame is
      // not a row of that input.
      std::optional<std::uint64_t> input;
      if (declaration.source == RelationSourceKind::Input && !frame) input = declaration.input;
      return std::unexpected(ExecutionError(
          execution_failure::FieldRead{declaration.name, cell.error(), input, result->row}));
    }
    // A record a keep or nearest rule chose among several is the answer the
    // declaration asked for, no outcome of its own.
    value = own_cell(*cell);
  }
  // Only a miss sets `outcome`, so a read that found its row reports nothing. If the report fails,
  // that error replaces the value.
  if (report && outcome) {
    QUELT_RETURN_IF_ERROR(report_relation_outcome(run, reference, outcome->first, outcome->second));
  }
  return value;
}

namespace {

// One donor frame for every pending row: each row's candidates in a range of
// it, each range's rows completed with that row's current values. Fails
// without cleaning up; the caller rolls back.
std::expected<void, ExecutionError> evaluate_intermediate_batch(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t relation,
    const RelationReference& reference, std::span<const std::uint64_t> pending) {
  RelationMemo& memo = relations_state(run).memo;
  const RelationDeclaration& declaration = run.plan->relation(relation).declaration;
  QUELT_CHECK(declaration.derived, "an intermediate deriving matched records has derivations");
  // The number of current values per pending row. Row i of the batch has its values at i * chunk
  // in `row_values`, so each evaluation has to deliver exactly this many.
  const std::uint64_t chunk = declaration.current_fields.size();
  QUELT_CHECK(chunk != 0, "chunk size must be non-zero");
  const FrameView donor_view = relation_donor_view(declaration, context);
  std::vector<OwnedCell> row_values;
  std::vector<RelationKeyValues> selections;
  std::vector<std::uint64_t> combined;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  // Running out of memory here is turned into an execution failure, which the caller answers by
  // rolling back and going on without the batch.
  try {
    row_values.reserve(pending.size() * chunk);
    selections.reserve(pending.size());
    ranges.reserve(pending.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  for (const std::uint64_t row : pending) {
    QUELT_ASSIGN_OR_RETURN(std::vector<OwnedCell> values,
                           evaluate_current_fields(run, context, declaration, reference, true, row));
    for (OwnedCell& value : values) row_values.push_back(std::move(value));
    QUELT_ASSIGN_OR_RETURN(RelationKeyValues keys, select_relation_key_values(run, context, declaration, row));
    // The candidates are appended to `combined`, and the growth is this row's range. Rows with 2,
    // 0 and 3 candidates get (0, 2), (2, 0) and (2, 3).
    const std::uint64_t start = combined.size();
    QUELT_RETURN_IF_ERROR(find_relation_candidates(memo, run.seed, relation, declaration, donor_view, keys, combined));
    ranges.emplace_back(start, combined.size() - start);
    selections.push_back(std::move(keys));
  }
  std::vector<OwnedCell> laid_out;
  try {
    laid_out.reserve(combined.size() * chunk);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  // Repeats a row's values once per candidate, so that they line up with `combined`. In the
  // example above with a chunk of 2, the first row's pair is laid out twice, the second's not at
  // all and the third's three times: 10 cells.
  for (std::uint64_t index = 0; index < pending.size(); ++index) {
    for (std::uint64_t copy = 0; copy < ranges[index].second; ++copy) {
      for (std::uint64_t value = 0; value < chunk; ++value) laid_out.push_back(row_values[index * chunk + value]);
    }
  }
  // `combined` is moved into the call and must not be read afterwards; the ranges carry what is
  // still needed from it.
  QUELT_ASSIGN_OR_RETURN(const FrameWindow batched,
                         build_donor_frame(run, context, relation, donor_view, laid_out, chunk,
                                           DonorRows{DonorRows::Form::Given, std::move(combined)}));
  const PlanRegion region = run.plan->region(context.region);
  const std::string_view source_name = relation_source_name(declaration, region.inputs);
  for (std::uint64_t index = 0; index < pending.size(); ++index) {
    const std::uint64_t row = pending[index];
    const RelationMemoKey key = row_origin(*context.frame, row);
    // The windows share the one frame and differ in their range. A row without candidates still
    // gets a window, of zero rows.
    const FrameWindow window{batched.frame, ranges[index].first, ranges[index].second, batched.fields};
    memo.record_frame(relation, key, window);
    const RelationSelectionRequest request{key, reference, relation, source_name, row};
    // Hands on the key values selected in the first loop. Only a failure is looked at here, not
    // the row chosen.
    QUELT_RETURN_IF_ERROR(
        choose_relation_row(run, context, request, relation_frame_view(window), &selections[index], true));
  }
  return {};
}

}  // namespace

// Answers an intermediate node for the listed rows in their order. The donor batch comes first and
// merely fills the memo; the column itself is made by the batch lookup or, if that declines, by
// the loop at the end.
std::expected<ColumnBuffer, ExecutionError> evaluate_intermediate_node(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t node_id,
    std::span<const std::uint64_t> rows, bool report) {
  RelationMemo& memo = relations_state(run).memo;
  const PlanValueNode& node = run.plan->value_node(node_id);
  QUELT_CHECK(!node.reads.empty() && node.reads.front().kind == ReadKind::Relation,
              "an intermediate node reads its relation");
  const std::uint32_t relation = node.reads.front().first;
  const std::uint64_t field = node.reads.front().second;
  const RelationReference reference{true, node_id, node.display};

  // One row gains nothing from a shared frame, and inside a derivation the read belongs to the
  // enclosing context, which evaluate_named_relation switches to.
  if (rows.size() >= 2 && !run.row_at_a_time && context.derivation == nullptr &&
      relation_uses_donor_region(*run.plan, memo, relation)) {
    const PlanRelation& entry = run.plan->relation(relation);
    QUELT_CHECK(entry.donor_region.has_value(), "a derived intermediate has a donor region");
    const PlanRegion donor = run.plan->region(*entry.donor_region);
    // Only a donor region without relations of its own is batched, the same condition under which
    // evaluate_named_relation makes its first attempt.
    if (donor.first_relation == donor.end_relation) {
      QUELT_CHECK(context.frame != nullptr, "an intermediate read has its frame");
      MemoKeySet seen;
      // The keys of the listed rows alone; pending positions index them.
      std::vector<RelationMemoKey> keys;
      std::vector<std::uint64_t> positions;
      keys.reserve(rows.size());
      positions.reserve(rows.size());
      for (const std::uint64_t row : rows) {
        positions.push_back(keys.size());
        keys.push_back(row_origin(*context.frame, row));
      }
      std::vector<std::uint64_t> pending = pending_relation_keys(memo, relation, keys, positions, seen);
      // Turns positions into row numbers. For rows 4, 7, 7, with no result held and distinct
      // origins for 4 and 7, the pending positions 0 and 1 become rows 4 and 7.
      for (std::uint64_t& position : pending) position = rows[position];
      if (pending.size() >= 2) {
        // Everything a failed batch could leave behind is noted before it starts: the memo's log
        // position, the handler counts, the step and the number of snapshots.
        const std::uint64_t memo_point = memo.checkpoint();
        HandlerUseCounts handlers = clone_handler_registry(run.handlers);
        const std::uint64_t step = run.step;
        const std::uint64_t snapshots = run.marks.snapshots.size();
        // The batch's error is not returned. After the rollback the rows are evaluated again
        // below, and an error found there is the one reported.
        if (evaluate_intermediate_batch(run, context, relation, reference, pending)) {
          memo.release(memo_point);
        } else {
          memo.rollback(memo_point);
          assign_handler_registry(run.handlers, std::move(handlers));
          if (run.mode == RunMode::Marking) {
            run.step = step;
            // The minimum lets the resize cut off snapshots but never add empty ones.
            run.marks.snapshots.resize(std::min<std::uint64_t>(snapshots, run.marks.snapshots.size()));
          }
        }
      }
    }
  }

  // No value means that the batch lookup did not take these rows, not that it failed.
  if (std::optional<ColumnBuffer> selected =
          evaluate_relation_rows_batch(run, context, {reference, relation, field, report}, rows)) {
    return std::move(*selected);
  }
  ColumnBuffer column;
  // The first row that fails ends the whole column; the values gathered before it are dropped.
  for (const std::uint64_t row : rows) {
    QUELT_ASSIGN_OR_RETURN(OwnedCell value,
                           evaluate_named_relation(run, context, reference, relation, field, row, report));
    push_owned_cell(column, std::move(value));
  }
  return column;
}

namespace {

// Without a reader's handler name, the handlers of a relation read are
// named by the relation as the expression wrote it: the name up to its
// field.
RelationReference relation_read_reference(std::string_view name, LookupOutcomeCount outcomes) {
  // Cuts at the last dot, so "a.b.c" gives "a.b"; a name without a dot is used whole. A handler
  // name supplied by the reader takes precedence.
  const std::size_t dot = name.rfind('.');
  return RelationReference{
      false, 0,
      outcomes.handler_name.value_or(dot == std::string_view::npos ? name : name.substr(0, dot))};
}

}  // namespace

std::expected<OwnedCell, ExecutionError> read_relation_reference(
    RunState& run, const ColumnEvaluationContext& context, const NodeRead& read,
    std::string_view name, std::uint64_t row, LookupOutcomeCount outcomes) {
  // A relation with a join is read through the join alone and never reaches the row selection of
  // evaluate_named_relation.
  if (const std::shared_ptr<const JoinRead>& join = run.plan->relation(read.first).join) {
    // A reader that counts its outcomes under its own name counts a miss
    // through the join there.
    const std::optional<std::string_view> miss_handler =
        outcomes.counted ? outcomes.handler_name : std::nullopt;
    return read_join_field(run, context, JoinReadOwner{false, 0, name, miss_handler}, *join,
                           read.second, nullptr, row);
  }
  return evaluate_named_relation(run, context, relation_read_reference(name, outcomes), read.first,
                                 read.second, row, outcomes.counted);
}

namespace {

// Whether a batch pass may read the lookup over `rows`: not a row at a
// time, not inside a derivation's own evaluation, and not a join or a
// lookup over a donor region.
bool relation_rows_batchable(RunState& run, const ColumnEvaluationContext& context,
                             const NodeRead& read, std::span<const std::uint64_t> rows) {
  // These tests need no look at the plan, so they come before the join and donor questions.
  if (rows.size() < 2 || run.row_at_a_time || context.derivation != nullptr) return false;
  return !run.plan->relation(read.first).join &&
         !relation_uses_donor_region(*run.plan, relations_state(run).memo, read.first);
}

RelationRowsRead relation_rows_read(const NodeRead& read, std::string_view name,
                                    LookupOutcomeCount outcomes) {
  return {relation_read_reference(name, outcomes), read.first, read.second, outcomes.counted};
}

}  // namespace

// No value tells the caller to read the rows one at a time. It can come from the test here or from
// the batch lookup itself.
std::optional<ColumnBuffer> read_relation_rows(RunState& run,
                                               const ColumnEvaluationContext& context,
                                               const NodeRead& read, std::string_view name,
                                               std::span<const std::uint64_t> rows,
                                               LookupOutcomeCount outcomes) {
  if (!relation_rows_batchable(run, context, read, rows)) return std::nullopt;
  return evaluate_relation_rows_batch(run, context, relation_rows_read(read, name, outcomes), rows);
}

std::optional<std::pair<ColumnBuffer, ColumnBuffer>> read_relation_rows_pair(
    RunState& run, const ColumnEvaluationContext& context, const NodeRead& first,
    std::string_view first_name, const NodeRead& second, std::string_view second_name,
    std::span<const std::uint64_t> rows, LookupOutcomeCount outcomes) {
  // Both reads must qualify, or neither is done: a pair is never half answered. The two reads
  // share the same rows and the same way of counting outcomes.
  if (!relation_rows_batchable(run, context, first, rows) ||
      !relation_rows_batchable(run, context, second, rows)) {
    return std::nullopt;
  }
  return evaluate_relation_rows_batch_pair(run, context,
                                           relation_rows_read(first, first_name, outcomes),
                                           relation_rows_read(second, second_name, outcomes), rows);
}

}  // namespace quelt
