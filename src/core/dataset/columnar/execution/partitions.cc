/*
 * Runs one partition of the driver rows at a time in marking mode and later folds the recorded
 * runs into a single outcome. execute_marked_partition yields a PartitionRun with its frame,
 * marks, findings and handler counts; execute_partition takes the whole list and replays it in
 * step order. Step numbers are the common clock: sizes, column checks, handler counts and template
 * totals are all read off as of a step, so that events of different partitions can be put in one
 * order. The list must be in row order, since a position in it serves as the partition number and
 * decides the order of merged rows and findings.
 */
#include "core/dataset/columnar/execution/partitions.h"

#include <algorithm>
#include <functional>
#include <new>
#include <unordered_map>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/admission.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/execution/assertion_checks.h"
#include "core/dataset/columnar/execution/column_check_run.h"
#include "core/dataset/columnar/execution/execution_state.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

// The bound when no partition failed: every mark and every template end lies at or below it, so
// nothing is left out of the merge.
constexpr std::uint64_t kNoStepBound = UINT64_MAX;

// Region 0 holds the output columns as a half-open range: first 3 and end 8 give 5 columns.
std::uint64_t partition_region_columns(const PlanView& plan) {
  const PlanRegion region = plan.region(0);
  return region.end_column - region.first_column;
}

// This count sizes each partition's segment list and bounds the template loop of the merge, so
// both must come from the same region.
std::uint64_t partition_template_count(const PlanView& plan) {
  const PlanRegion region = plan.region(0);
  return region.end_template - region.first_template;
}

// Clamps instead of wrapping. A step of UINT64_MAX plus one stays UINT64_MAX and still means "to
// the end"; wrapped to 0 it would select the counts from before the run.
std::uint64_t partition_saturating_sum(std::uint64_t left, std::uint64_t right) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(left, right, &sum) ? UINT64_MAX : sum;
}

// The sum over the partitions of the uses each contributes, starting from a
// copy of the first partition's.
HandlerUseCounts sum_partition_uses(
    std::span<const PartitionRun> runs,
    const std::function<HandlerUseCounts(std::uint64_t partition)>& uses_of) {
  // The total is seeded from partition 0, which an empty list does not have.
  QUELT_CHECK(!runs.empty(), "a partitioned run has partitions");
  HandlerUseCounts total = uses_of(0);
  for (std::uint64_t partition = 1; partition < runs.size(); ++partition) {
    merge_handler_use(total, uses_of(partition));
  }
  return total;
}

// The counts of a registry no step has used yet, which stand for a partition that has no snapshot
// at or before the step asked about.
HandlerUseCounts fresh_partition_counts(const PlanView& plan) {
  return clone_handler_registry(new_handler_registry(plan.handlers()));
}

// Adds up what each partition had counted when `step` steps were done. Steps count from 0, so
// asking for 5 covers steps 0 to 4, and a partition that took just 5 steps gives its final counts.
// The fresh counts are built once and lent to every lookup.
HandlerUseCounts handler_use_before_step(const PlanView& plan, std::span<const PartitionRun> runs,
                                         std::uint64_t step) {
  const HandlerUseCounts fresh = fresh_partition_counts(plan);
  return sum_partition_uses(
      runs, [&](std::uint64_t p) { return partition_uses_as_of(runs[p], step, fresh); });
}

// Includes the step itself by asking for one step more: through step 4 is the state once 5 steps
// are done.
HandlerUseCounts handler_use_through_step(const PlanView& plan, std::span<const PartitionRun> runs,
                                          std::uint64_t step) {
  return handler_use_before_step(plan, runs, partition_saturating_sum(step, 1));
}

// Handler counts as one run over all rows would have had them at the failure. With a failure in
// partition 2 at step 7, partitions 0 and 1 count through step 7, partition 2 counts all it did,
// and partitions 3 and later count up to step 7 without it.
HandlerUseCounts handler_use_at_failure(const PlanView& plan, std::span<const PartitionRun> runs,
                                        FailurePlace place) {
  const HandlerUseCounts fresh = fresh_partition_counts(plan);
  return sum_partition_uses(runs, [&](std::uint64_t p) {
    if (p < place.partition) return partition_uses_as_of(runs[p], partition_saturating_sum(place.step, 1), fresh);
    // The failing partition ended inside the step, so its final counts already hold the part of
    // the step it got through.
    if (p == place.partition) return runs[p].final_uses;
    return partition_uses_as_of(runs[p], place.step, fresh);
  });
}

HandlerUseCounts total_handler_use(std::span<const PartitionRun> runs) {
  return sum_partition_uses(runs, [&](std::uint64_t p) { return runs[p].final_uses; });
}

// How many templates count as completed is read from the named partition's marks alone; the rows
// are then summed over all partitions. With template ends at steps 3, 6 and 9 and `step` 6, two
// templates are complete, and partitions that added 4 and 5 rows to the first give it 9.
std::vector<TemplateRecord> template_totals_at_step(std::span<const PartitionRun> runs,
                                                    std::uint64_t partition, std::uint64_t step) {
  QUELT_CHECK_LT(partition, runs.size(), "a partition of the run");
  std::uint64_t completed = 0;
  for (const std::uint64_t end : runs[partition].marks.template_ends) {
    if (end <= step) ++completed;
  }
  std::vector<TemplateRecord> totals(completed);
  for (std::uint64_t index = 0; index < completed; ++index) {
    for (const PartitionRun& run : runs) {
      // A partition that stopped sooner can have fewer records; it adds nothing to the templates
      // it lacks.
      if (index >= run.records.size()) continue;
      totals[index].rows_added = partition_saturating_sum(totals[index].rows_added, run.records[index].rows_added);
      totals[index].driver_rows = partition_saturating_sum(totals[index].driver_rows, run.records[index].driver_rows);
    }
  }
  return totals;
}

// The limit is inclusive: a mark at the very step of a failure is kept and its column checks are
// replayed before that failure is reported.
std::vector<ColumnMark> marks_up_to_step(const PartitionRun& run, std::uint64_t limit) {
  std::vector<ColumnMark> marks;
  for (const ColumnMark& mark : run.marks.columns) {
    if (mark.step <= limit) marks.push_back(mark);
  }
  return marks;
}

using PartitionSegments = std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>>;

// Copies template by template and, within one, partition by partition: partitions A and B with
// templates 0 and 1 give A0, B0, A1, B1. `release` lets the merge take the partitions' frames
// apart; it must be false when a partition failed, because placing the failure's row still
// measures those frames. The segments must have been taken before this call.
std::expected<Frame, ExecutionError> merge_partition_frames(std::vector<PartitionRun>& runs,
                                                            const PartitionSegments& segments,
                                                            std::uint64_t columns,
                                                            std::uint64_t templates, bool release) {
  // A partition holds its templates' rows in template order, so the one
  // partition of a run from row 0 is the merged frame itself.
  if (release && runs.size() == 1 && runs[0].row_offset == 0) return std::move(runs[0].frame);
  Frame merged = new_frame_builder(columns);
  std::uint64_t rows = 0;
  std::uint64_t entries = 0;
  for (const PartitionRun& run : runs) {
    rows += run.frame.row_count();
    entries += run.frame.bookkeeping().source_entries();
  }
  // Room for all rows is reserved before the first copy, so that running out of capacity is
  // reported here and not halfway through the merge.
  if (!reserve_frame_rows(merged, rows, entries)) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  for (std::uint64_t index = 0; index < templates; ++index) {
    for (std::uint64_t partition = 0; partition < runs.size(); ++partition) {
      const auto [first, end] = segments[partition][index];
      append_frame_rows(merged, runs[partition].frame, first, end, runs[partition].row_offset);
      // A partition's frame is dropped as soon as its last template is copied, which keeps the
      // merged frame and all partition frames from being held together until the end.
      if (release && index + 1 == templates) runs[partition].frame = Frame();
    }
  }
  return merged;
}

// Mixes in the number of failing keys but not the keys themselves, so findings that differ just in
// their keys hash alike. The caller must compare the findings in full before it calls two of them
// the same.
std::size_t partition_finding_hash(const CheckResult& result) {
  std::size_t hash = std::hash<std::string>{}(result.id);
  for (const std::uint64_t word : {std::uint64_t{result.kind}, result.failure_count, result.evaluated,
                                   result.total, std::uint64_t{result.failing_keys.size()}}) {
    hash = hash * 0x9E3779B97F4A7C15ull + std::hash<std::uint64_t>{}(word);
  }
  return hash;
}

// The frame of a failed outcome stays empty. Findings are left for the caller to add, since a
// failure met before the findings are merged has none to give; the counts and totals must already
// be those of the failure's moment.
PartitionOutcome failed_partition_outcome(const PlanView& plan, ExecutionError failure,
                                          const HandlerUseCounts& uses,
                                          std::vector<TemplateRecord> totals, bool interrupted) {
  PartitionOutcome outcome;
  outcome.failure = std::move(failure);
  outcome.report = handler_use_report(plan.handlers(), uses);
  outcome.template_totals = std::move(totals);
  outcome.interrupted = interrupted;
  return outcome;
}

// The merged frame's row of frame row `row` of a partition.
std::uint64_t merged_frame_row(std::span<const PartitionRun> runs, std::uint64_t partition,
                               std::uint64_t row, std::uint64_t templates) {
  // The segments are measured from the partitions' own frames, so these must still be in place.
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> segments;
  segments.reserve(runs.size());
  for (const PartitionRun& run : runs) segments.push_back(partition_template_segments(run.frame, templates));
  for (std::uint64_t index = 0; index < templates; ++index) {
    const auto [first, end] = segments[partition][index];
    if (row < first || row >= end) continue;
    // Say partition 0 holds templates as [0, 3) and [3, 5), and partition 1 as [0, 2) and [2, 6).
    // Row 3 of partition 1 is 1 into template 1; template 0 puts 3 + 2 rows before it and
    // partition 0 puts 2 more of template 1, so the merged row is 8.
    std::uint64_t merged = row - first;
    for (std::uint64_t earlier = 0; earlier < index; ++earlier) {
      for (const auto& per_partition : segments) {
        merged += per_partition[earlier].second - per_partition[earlier].first;
      }
    }
    for (std::uint64_t before = 0; before < partition; ++before) {
      merged += segments[before][index].second - segments[before][index].first;
    }
    return merged;
  }
  // The segments cover the whole frame, so a row that falls in none of them lies past its end and
  // is passed back unchanged.
  return row;
}

}  // namespace

// Relies on the snapshots being in ascending step order, as the walk ends at the first later one.
// With snapshots at 2, 5 and 9 in a run of 12 steps, step 6 gives the counts of 5, step 1 the
// fresh counts and step 12 the final ones.
HandlerUseCounts partition_uses_as_of(const PartitionRun& run, std::uint64_t step,
                                      const HandlerUseCounts& fresh) {
  // Tested before the snapshots, because uses counted after the last snapshot are found in the
  // final counts alone.
  if (run.steps <= step) return run.final_uses;
  const HandlerSnapshot* latest = nullptr;
  for (const HandlerSnapshot& snapshot : run.marks.snapshots) {
    if (snapshot.step > step) break;
    latest = &snapshot;
  }
  return latest != nullptr ? latest->counts : fresh;
}

// Keeps the first of equal findings at its place, so the order is that of the partitions and,
// within one, that in which it recorded them. The hash index spares comparing each finding with
// all those kept.
CheckResults merge_partition_findings(std::span<const PartitionRun> runs) {
  CheckResults merged;
  // Maps a hash to positions in `merged`, which remain right while the list grows.
  std::unordered_multimap<std::size_t, std::size_t> kept;
  for (const PartitionRun& run : runs) {
    for (const CheckResult& finding : run.findings) {
      const std::size_t hash = partition_finding_hash(finding);
      const auto [first, last] = kept.equal_range(hash);
      // An equal hash merely names candidates; full equality decides, or a finding with other
      // failing keys would be lost.
      const bool seen = std::any_of(first, last, [&](const auto& entry) { return merged[entry.second] == finding; });
      if (seen) continue;
      kept.emplace(hash, merged.size());
      merged.push_back(finding);
    }
  }
  return merged;
}

// One walk over the frame serves all templates, because their rows stand in template order. A
// template without rows gets an empty range where its rows would be: rows of templates 0, 0, 2, 2
// give [0, 2), [2, 2) and [2, 4).
std::vector<std::pair<std::uint64_t, std::uint64_t>> partition_template_segments(
    const Frame& frame, std::uint64_t templates) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> segments(templates, {0, 0});
  std::uint64_t row = 0;
  for (std::uint64_t index = 0; index < templates; ++index) {
    const std::uint64_t first = row;
    // Whole runs of one template at a time.
    while (row < frame.row_count()) {
      // Rows without a template count as template 0. Such a run can stand next to one that names
      // template 0, which is why the loop goes on after a run's end instead of taking a single run
      // per template.
      std::uint32_t row_template = row_template_id(frame, row);
      if (row_template == kNoRowTemplate) row_template = 0;
      if (row_template != index) break;
      row = frame.bookkeeping().template_run_end(row);
    }
    segments[index] = {first, row};
  }
  // Rows are left over when templates come out of order or name one past the count. Rows of
  // templates 1, 0 leave the second unclaimed, and the merge would silently drop it.
  QUELT_CHECK_EQ(row, frame.row_count(), "a frame holds its templates' rows in template order");
  return segments;
}

// Works on a copy of the failure and leaves the run's own as it was. Rows of the partition's input
// just move by its offset: row 7 of a partition that starts at row 1000 becomes 1007.
ExecutionError rebase_partition_failure(std::span<const PartitionRun> runs, std::uint64_t partition,
                                        const PartitionFailure& failure, std::uint64_t templates) {
  QUELT_CHECK_LT(partition, runs.size(), "a partition of the run");
  const std::uint64_t offset = runs[partition].row_offset;
  const ExecutionFailure& original = failure.error.failure();
  if (const auto* condition = std::get_if<execution_failure::Condition>(&original)) {
    execution_failure::Condition rebased = *condition;
    rebased.row += offset;
    return ExecutionError(std::move(rebased));
  }
  if (const auto* read = std::get_if<execution_failure::FieldRead>(&original)) {
    execution_failure::FieldRead rebased = *read;
    rebased.row += offset;
    return ExecutionError(std::move(rebased));
  }
  if (const auto* conversion = std::get_if<execution_failure::Conversion>(&original)) {
    execution_failure::Conversion rebased = *conversion;
    // A conversion can fail on an input row or on a row already in the frame, and the kind of the
    // step tells which. A frame row cannot be moved by the offset, since the merge interleaves the
    // partitions' templates.
    rebased.row = failure.step_kind == RunStepKind::WholeInput
                      ? rebased.row + offset
                      : merged_frame_row(runs, partition, rebased.row, templates);
    return ExecutionError(std::move(rebased));
  }
  // The other kinds of failure have no row translated here and are passed on as they are.
  return failure.error;
}

// Used by the unpartitioned run as well as by each partition, so the step taken here is counted in
// both and their step numbers agree.
std::expected<void, ExecutionError> run_partition_rows(RunState& run, Frame& frame,
                                                       std::vector<TemplateRecord>& records) {
  const std::vector<const RowSource*> driver_sources = run.extra_inputs;
  // The step comes before the checkpoint, so an interruption or failure at the checkpoint belongs
  // to a step that was counted.
  QUELT_RETURN_IF_ERROR(take_run_step(run));
  QUELT_RETURN_IF_ERROR(poll_stage_checkpoint(run, RowStage{row_stage::VerifyIntermediates{false}}));
  return run_row_phase(run, frame, driver_sources, records);
}

// Each partition gets a run state of its own, so its steps, marks and handler counts start anew
// and can be added up later. Mode, limits and relation settings must be in place before the rows
// run. Anything the merge needs is moved or cloned into the result, as the run state ends with
// this call.
std::optional<PartitionRun> execute_marked_partition(const PlanView& plan, const RowSource& rows,
                                                     std::vector<const RowSource*> extra_inputs,
                                                     HostFunctionPort* functions,
                                                     HostObserver* observer,
                                                     const PartitionSpec& spec, HashSeed seed) {
  RunState run(plan, rows, std::move(extra_inputs), functions, observer, seed, engine_reach());
  // The merge replays a partition from its marks, so they have to be recorded from the first step
  // on.
  run.mode = RunMode::Marking;
  run.step_limit = spec.step_limit;
  run.row_cap = spec.row_cap;
  run.forced = spec.forced;
  RelationsState& relations = relations_state(run);
  relations.whole_driver = spec.whole_driver;
  relations.shared_frames = spec.shared_frames;
  relations.partition = spec.partition;
  PartitionRun result;
  result.frame = new_frame_builder(partition_region_columns(plan));
  const auto status = run_partition_rows(run, result.frame, result.records);
  if (run.interrupted) return std::nullopt;
  QUELT_CHECK(run.mode == RunMode::Marking, "a partition's run has marks");
  // Spending the step budget also ends the run with an error status, but it just means an earlier
  // failure is already known. Such a run is returned without a failure, and its steps and marks
  // still count in the merge.
  if (!status && !run.budget_exhausted) {
    if (status.error().stopped()) return std::nullopt;
    QUELT_CHECK_LT(0, run.step, "a failed partition took a step");
    // `run.step` is the number of steps taken, so the step that failed is one less: after 8 steps
    // taken, the failure is in step 7.
    result.failure = PartitionFailure{status.error(), last_step_kind(run.execution), run.step - 1};
  }
  result.marks = std::move(run.marks);
  result.steps = run.step;
  result.findings = take_check_results(run.execution);
  result.intermediate_findings = take_intermediate_findings(run.relations);
  result.final_uses = clone_handler_registry(run.handlers);
  result.row_offset = spec.row_offset;
  result.interrupted = run.interrupted;
  // The execution state may not have been created, for instance when the run ended early.
  if (run.execution) result.distinct_key_rows = run.execution->distinct_key_rows;
  // The grouping speaks of rows of this very frame. With several partitions the merge would
  // renumber them, so it is kept for a sole partition that did not fail.
  if (spec.only && !result.failure) result.order_groups = kept_order_groups(run, result.frame);
  return result;
}

// Works in the order one run would meet trouble: output size, merging the frames, the column
// checks, the partition's own failure, then the final checks. The first to fail is returned. It
// takes `runs` by value because it empties them; the handler totals reach `main` on success alone,
// the intermediate findings once the frames are merged.
PartitionOutcome execute_partition(RunState& main, std::vector<PartitionRun> runs,
                                   std::optional<FailurePlace> place, RunEventSink* observer) {
  const PlanView& plan = *main.plan;
  QUELT_CHECK(!runs.empty(), "a partitioned run has partitions");
  const std::uint64_t columns = partition_region_columns(plan);
  const std::uint64_t templates = partition_template_count(plan);
  // The partition whose marks are followed. On failure it is the failing one, as partitions after
  // it stopped sooner. Otherwise it is the first, which also ran the templates kept out of the
  // others.
  const std::uint64_t marked = place ? place->partition : 0;
  QUELT_CHECK_LT(marked, runs.size(), "a partition of the run");
  const std::uint64_t bound = place ? place->step : kNoStepBound;

  // The output size, step by step, as one run would have grown it.
  if (main.row_cap == 0) {
    // Entry k is taken to be the same moment in every partition, so the output size at that moment
    // is the sum of the entries k.
    const std::vector<RowCountMark>& counts = runs[marked].marks.row_counts;
    for (std::uint64_t k = 0; k < counts.size(); ++k) {
      // The mark holds the count of steps taken, so the step in which the rows grew is one less.
      const std::uint64_t step = counts[k].step - 1;
      // Growth in the failing step or later does not come before the failure, so it is not
      // checked.
      if (place && !(step < bound)) break;
      std::uint64_t rows = 0;
      bool overflow = false;
      for (const PartitionRun& run : runs) {
        if (k < run.marks.row_counts.size()) {
          // Once the sum has overflowed, nothing more is added and `rows` is not read again.
          overflow = overflow || __builtin_add_overflow(rows, run.marks.row_counts[k].rows, &rows);
        }
      }
      std::expected<void, ExecutionError> checked;
      if (overflow) {
        // The total does not fit 64 bits, so the limit is reported without an amount.
        checked = std::unexpected(ExecutionError(
            execution_failure::Limit{LimitResource::OutputRows, kMaxTableRows, std::nullopt}));
      } else {
        checked = check_output_geometry(rows, columns);
      }
      if (!checked) {
        return failed_partition_outcome(plan, std::move(checked).error(),
                                        handler_use_through_step(plan, runs, step),
                                        template_totals_at_step(runs, marked, step), main.interrupted);
      }
    }
  }

  // Measured while the partitions still hold their frames, which the merge may take away.
  PartitionSegments segments;
  segments.reserve(runs.size());
  for (const PartitionRun& run : runs) segments.push_back(partition_template_segments(run.frame, templates));
  const std::vector<ColumnMark> marks = marks_up_to_step(runs[marked], bound);
  Frame merged = new_frame_builder(columns);
  // After a failure the merged frame is needed for replaying column marks and nothing else;
  // without such marks it is not built.
  if (!place || !marks.empty()) {
    auto built = merge_partition_frames(runs, segments, columns, templates, !place);
    if (!built) {
      return failed_partition_outcome(plan, std::move(built).error(), total_handler_use(runs),
                                      template_totals_at_step(runs, marked, bound), main.interrupted);
    }
    merged = std::move(*built);
  }

  // Every partition verified the same intermediates; their warnings are
  // kept once each, in partition order.
  for (PartitionRun& run : runs) {
    // The findings are moved out of the runs, so this can be done once per run.
    for (IntermediateFinding& finding : run.intermediate_findings) {
      merge_intermediate_finding(relations_state(main).intermediate_findings, std::move(finding));
    }
  }

  // The column checks as the merged frame completed, column by column.
  CheckResults findings = merge_partition_findings(runs);
  // Starts from the plan's own flags; the replay then sets a column's flag when its mark says it
  // was completed. The flags, the cursor and the findings live across all marks, so each replayed
  // check goes on from the one before.
  std::vector<std::uint8_t> completed = region_completion_flags(plan);
  std::uint64_t cursor = 0;
  const FrameView whole(frame_view::Source{main.host_rows});
  const std::vector<FrameView> inputs = declared_input_views(main.extra_inputs);
  // The context points at `merged`, so the frame must have its final rows by now and must not be
  // moved until the last check is done.
  ColumnEvaluationContext context{whole, whole, &merged, 0};
  context.inputs = inputs;
  for (const ColumnMark& mark : marks) {
    if (mark.completed) {
      QUELT_CHECK_LT(mark.column, completed.size(), "a column mark names a region column");
      completed[mark.column] = 1;
    }
    auto checked = run_column_checks(main, context, completed, cursor, findings);
    if (!checked) {
      // The check failed on reaching this mark, so handler uses are counted up to its step. The
      // findings gathered so far go out with the failure.
      PartitionOutcome outcome = failed_partition_outcome(
          plan, std::move(checked).error(), handler_use_before_step(plan, runs, mark.step),
          template_totals_at_step(runs, marked, mark.step), main.interrupted);
      outcome.findings = std::move(findings);
      return outcome;
    }
  }

  // Reached when no size limit or column check failed first, so the partition's own failure is now
  // the earliest.
  if (place) {
    const PartitionRun& failed = runs[place->partition];
    QUELT_CHECK(failed.failure.has_value(), "a failed partition");
    PartitionOutcome outcome = failed_partition_outcome(
        plan, rebase_partition_failure(runs, place->partition, *failed.failure, templates),
        handler_use_at_failure(plan, runs, *place), template_totals_at_step(runs, place->partition, place->step),
        main.interrupted);
    outcome.findings = std::move(findings);
    return outcome;
  }

  // Set before the final checks run, so that uses they count are added on top of the partitions'
  // totals; the report below is read from this registry afterwards.
  assign_handler_registry(main.handlers, total_handler_use(runs));
  PartitionOutcome outcome;
  outcome.template_totals = template_totals_at_step(runs, 0, kNoStepBound);
  // The one partition from row 0 is the merged frame: what its key grain
  // found of the keys holds for the output key check.
  if (runs.size() == 1 && runs[0].row_offset == 0 && runs[0].distinct_key_rows) {
    execution_state(main.execution).distinct_key_rows = runs[0].distinct_key_rows;
  }
  // The totals and the key count have been copied out by now, so the partitions' memory can go
  // before the final checks.
  runs.clear();
  auto ordered = run_assertion_checks(main, context, findings, observer);
  // A failed check still leaves the frame and findings in the outcome, so callers must look at
  // `failure` before using the frame.
  if (!ordered) outcome.failure = std::move(ordered).error();
  outcome.frame = std::move(merged);
  outcome.findings = std::move(findings);
  outcome.report = handler_use_report(plan.handlers(), clone_handler_registry(main.handlers));
  outcome.interrupted = main.interrupted;
  return outcome;
}

// None means the plan can be partitioned. The refusal carries the label of the stage that stands
// in the way, so the caller can report it as an ordinary failure.
std::optional<ExecutionError> partition_refusal(const PlanView& plan, std::uint64_t key_count) {
  const std::optional<RowStage> refusing = plan.partition_check(key_count);
  if (!refusing) return std::nullopt;
  return ExecutionError(execution_failure::PartitionRefused{plan.stage_label(*refusing)});
}

}  // namespace quelt
