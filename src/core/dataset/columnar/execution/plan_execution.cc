/*
 * Turns a plan and its inputs into ordered output columns with findings, handler counts and
 * template totals, in one run or chunk by chunk. execute_plan_with_row_phase picks the way: it
 * admits the plan, cuts the driver rows and hands the chunks to run_plan_chunks, which runs them
 * in row order and has their results merged, or it falls back to the unpartitioned run. Successful
 * runs of both kinds are put in order by finish_output, and every result is closed by
 * settle_plan_result. Progress goes through one sink per execution, whose phases follow each other
 * as Admission, Derivation and Output.
 */
#include "core/dataset/columnar/execution/plan_execution.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/admission.h"
#include "core/dataset/columnar/grouping/aggregates.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/execution/execution_state.h"
#include "core/dataset/columnar/execution/assertion_checks.h"
#include "core/dataset/columnar/grouping/cut_key_groups.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/grouping/output_order.h"
#include "core/dataset/columnar/execution/partitions.h"
#include "core/dataset/columnar/execution/plan_execution_internal.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_events.h"
#include "core/dataset/columnar/plan/input_holder_port.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/columnar/grouping/windows.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/dataset/row_cut.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

// The width of the frame an unpartitioned run fills, counted from the same region as the frames of
// chunks.
std::uint64_t output_region_columns(const PlanView& plan) {
  const PlanRegion region = plan.region(0);
  return region.end_column - region.first_column;
}

// The measurement of a limit failure, which the host hears of before the
// run ends: kind 1 with the amount, kind 0 without.
void forward_limit_measurement(RunEventSink& sink, const ExecutionError& error) {
  // An unknown amount is sent as 0, so the kind has to be read first: kind 1 with 0 is a measured
  // zero, kind 0 with 0 is no measurement.
  const auto send = [&](std::optional<std::uint64_t> amount, std::uint64_t limit,
                        LimitResource resource) {
    sink.run_event(run_event::Passed{amount ? std::uint8_t{1} : std::uint8_t{0},
                                     {amount.value_or(0), limit, static_cast<std::uint64_t>(resource)}});
  };
  // Failures of kinds other than these three send no event.
  if (const auto* limit = error.get_if<execution_failure::Limit>()) {
    send(limit->actual, limit->limit, limit->resource);
  } else if (const auto* input = error.get_if<execution_failure::InputLimit>()) {
    send(input->actual, input->limit, input->resource);
  } else if (const auto* path = error.get_if<execution_failure::PathLimit>()) {
    send(path->actual, path->limit, path->resource);
  }
}

// Once no step reads them: the memos built over the rows, the window
// states and the inputs.
void release_row_phase_state(RunState& run) {
  // Grouping and relations exist only when a step needed them, so each is tested before it is
  // released.
  if (run.grouping) {
    release_aggregate_memos(*run.grouping);
    renew_window_states(*run.grouping, run.buffers);
    release_window_orders(*run.grouping, run.buffers);
  }
  if (run.relations) release_join_memos(*run.relations);
  // The inputs go last, after the memos built over their rows. The flag makes a second call
  // harmless for the holder, which happens when the order stage has released early and
  // finish_output releases again.
  if (run.input_holder != nullptr && !run.inputs_released) {
    run.input_holder->release_inputs();
    run.inputs_released = true;
  }
}

// The Order checkpoint, then the columns in output order. The order reads
// only the frame, and the grouping when it fits the frame.
std::expected<DerivedOutput, ExecutionError> finish_output(RunState& run, Frame frame,
                                                           std::optional<OrderGroups> kept) {
  // The host is asked before anything is given up or sorted, so a refusal here costs no further
  // work.
  QUELT_RETURN_IF_ERROR(poll_stage_checkpoint(run, RowStage{row_stage::Order{}}));
  // Released ahead of the sort, so that the memos and inputs are not held while the order and the
  // output columns take memory.
  release_row_phase_state(run);
  release_row_bookkeeping(frame);
  // The orders ask the thread's stop poll as they go; one that stopped is
  // the failure, its rows never taken.
  const auto stopped = [&run](ExecutionError error) {
    // The flag as well as the error is set, because the flag is what the callers hand on when they
    // settle the result.
    run.interrupted = true;
    return std::unexpected(std::move(error));
  };
  // Stays empty when there is no grouping or the grouping does not fit the frame; the rows are
  // then sorted in full below.
  std::optional<LargeVector<std::uint64_t>> order;
  if (kept) {
    auto by_groups = order_frame_rows_by_groups(frame, output_order_keys(*run.plan), kept->prefix,
                                                *kept->groups);
    // The grouping has served its purpose whether or not it fitted, and is freed before a full
    // sort may start.
    kept.reset();
    if (!by_groups) return stopped(std::move(by_groups).error());
    order = std::move(*by_groups);
  }
  if (!order) {
    auto sorted = order_output_rows(*run.plan, frame);
    if (!sorted) return stopped(std::move(sorted).error());
    order = std::move(*sorted);
  }
  DerivedOutput output;
  // Read before the frame is moved into the gathering below.
  output.rows = frame.row_count();
  output.row_cap = run.row_cap;
  output.columns = take_frame_rows(std::move(frame), *order);
  // The gathering stops between columns, leaving the rest as they were.
  if (stop_polled()) {
    run.interrupted = true;
    return std::unexpected(ExecutionError(execution_failure::Stopped{}));
  }
  return output;
}

// The whole driver as a single run: admission without chunk lengths, then the rows, then the
// checks and the order. The phase changes to Derivation only after admission succeeded, so a
// refused plan is reported as ending in Admission.
std::expected<DerivedOutput, ExecutionError> run_dataset_rows(RunState& run, PhaseTrackingSink& sink,
                                                              std::vector<TemplateRecord>& records) {
  QUELT_RETURN_IF_ERROR(run_admit_stage(run, std::nullopt));
  sink.finish(false, static_cast<std::uint8_t>(RunPhase::Admission));
  // Takes the same places as the chunked run's event: no keys and one chunk.
  sink.run_event(run_event::Rows{0, {0, 1, 0}});
  sink.start(RunPhase::Derivation);
  Frame frame = new_frame_builder(output_region_columns(*run.plan));
  QUELT_RETURN_IF_ERROR(run_partition_rows(run, frame, records));
  // Findings are added to the run's own state, from which the caller takes them on failure too.
  return run_order_stage(run, std::move(frame), execution_state(run.execution).check_results, &sink);
}

// The driver rows cut by size: chunks of `size` rows, an empty driver one
// empty chunk; a size of 0 keeps every row in one chunk.
std::vector<RowRange> chunks_by_size(std::uint64_t rows, std::uint64_t size) {
  if (size == 0) return {RowRange{0, rows}};
  return equal_row_ranges(rows, size);
}

}  // namespace

// The state borrows the driver rows, which must outlive it. The input holder is handed over here
// and not in the runs of single chunks, so no chunk can release inputs that the next one still
// reads.
RunState new_plan_run(const PlanView& plan, const PlanRunInputs& inputs, const RowSource& driver) {
  RunState run(plan, driver, inputs.extra_inputs, inputs.functions, inputs.observer, inputs.seed,
               engine_reach());
  run.input_holder = inputs.input_holder;
  return run;
}

// Every finished or failed run ends here. A stop overrides whatever was reached, even a complete
// output, and drops the counts and findings, which would describe a run cut short. The Output
// phase is started after a failure too.
ExecutionResult settle_plan_result(PhaseTrackingSink& sink, bool stopped, ExecutionResult result) {
  if (stopped || (!result.outcome && result.outcome.error().stopped())) {
    result.outcome = std::unexpected(ExecutionError(execution_failure::Stopped{}));
    result.handler_counts.clear();
    result.findings.clear();
    result.intermediate_findings.clear();
  }
  // Sent before the phase is finished, so the host sees the measurement inside the phase that
  // failed.
  if (!result.outcome) forward_limit_measurement(sink, result.outcome.error());
  sink.finish(!result.outcome.has_value(), sink.phase());
  sink.start(RunPhase::Output);
  return result;
}

// Ends a run that has no output, with whatever counts and findings the main state holds at that
// point. Failures inside chunks do not come this way, because their counts have to be merged
// first.
ExecutionResult fail_plan_run(const PlanView& plan, RunState& main, PhaseTrackingSink& sink,
                              ExecutionError error) {
  ExecutionResult result{handler_use_report(plan.handlers(), clone_handler_registry(main.handlers)),
                         take_check_results(main.execution), std::unexpected(std::move(error))};
  result.intermediate_findings = take_intermediate_findings(main.relations);
  return settle_plan_result(sink, main.interrupted, std::move(result));
}

// Expects an admitted plan, the Admission phase still open, the row cap already set in `main`, and
// at least one chunk in row order. The chunks run one after another, since the step budget of each
// depends on the failures before it.
ExecutionResult run_plan_chunks(const PlanView& plan, const PlanRunInputs& inputs, RunState& main,
                                PhaseTrackingSink& sink, std::uint64_t key_count,
                                const std::vector<RowRange>& chunks, ChunkRowProvider& rows) {
  sink.finish(false, static_cast<std::uint8_t>(RunPhase::Admission));
  sink.run_event(run_event::Rows{1, {key_count, chunks.size(), 0}});
  sink.start(RunPhase::Derivation);

  // After a chunk fails, later chunks stop before the step it failed in: a
  // failure they meet earlier is the one an unpartitioned run meets first.
  // A failure at the very first step leaves a budget of no steps, never an
  // unlimited one.
  std::uint64_t budget = UINT64_MAX;
  // Holds the latest failure, which is also the earliest step so far. If chunk 0 fails in step 9,
  // chunk 1 may take steps 0 to 8; if it fails in step 4, the place moves to chunk 1 and chunk 2
  // stops before step 4. A tie thus stays with the earlier chunk.
  std::optional<FailurePlace> place;
  std::vector<PartitionRun> runs;
  runs.reserve(chunks.size());
  // One holder for all chunks, so that frames they read alike can be shared between them.
  const auto shared_frames = std::make_shared<SharedRelationFrames>();
  for (std::uint64_t index = 0; index < chunks.size(); ++index) {
    const RowRange& range = chunks[index];
    const std::uint64_t length = row_range_length(range);
    // With no steps left a chunk reports no progress and the provider is told its rows will not be
    // read. The run is still made, because the merge expects one entry per chunk.
    if (budget != 0) sink.run_event(run_event::Progress{{index + 1, length}});
    auto chunk = rows.chunk_rows(range, budget != 0);
    // A chunk whose rows cannot be had ends the whole run at once, without merging the chunks
    // before it.
    if (!chunk) return fail_plan_run(plan, main, sink, std::move(chunk).error());
    // Filled by position, so a change in the order of the spec's fields must be followed here. The
    // first chunk is the forced one, and a sole chunk is told to keep its order grouping.
    const PartitionSpec spec{range.start, budget,          main.row_cap, index == 0,
                             rows.whole_rows(), shared_frames, index, chunks.size() == 1};
    std::optional<PartitionRun> run = execute_marked_partition(
        plan, **chunk, inputs.extra_inputs, inputs.functions, inputs.observer, spec, inputs.seed);
    if (!run) {
      main.interrupted = true;
      return fail_plan_run(plan, main, sink, ExecutionError(execution_failure::Stopped{}));
    }
    if (run->failure) {
      place = FailurePlace{index, run->failure->step};
      budget = run->failure->step;
    }
    runs.push_back(std::move(*run));
  }

  std::optional<OrderGroups> chunk_groups;
  // Taken out before the runs are moved into the merge.
  if (runs.size() == 1) chunk_groups = std::move(runs.front().order_groups);
  PartitionOutcome merged = execute_partition(main, std::move(runs), place, &sink);
  main.interrupted = main.interrupted || merged.interrupted;
  // The stopped error just fills the place of the outcome; both branches below replace it.
  ExecutionResult result{std::move(merged.report), std::move(merged.findings),
                         std::unexpected(ExecutionError(execution_failure::Stopped{}))};
  if (merged.failure) {
    result.outcome = std::unexpected(std::move(*merged.failure));
  } else {
    // A grouping made on the main state is preferred.
    std::optional<OrderGroups> kept = kept_order_groups(main, merged.frame);
    // One chunk's grouping is of the merged frame's rows when they are the
    // chunk's; the order by groups checks that it fits.
    if (!kept) kept = std::move(chunk_groups);
    result.outcome = finish_output(main, std::move(merged.frame), std::move(kept));
    // Template totals are given with a finished output; after a failure they are left out.
    if (result.outcome) result.template_totals = std::move(merged.template_totals);
  }
  // The merge has put the chunks' intermediate findings into the main state, so they are taken
  // from there.
  result.intermediate_findings = take_intermediate_findings(main.relations);
  return settle_plan_result(sink, main.interrupted, std::move(result));
}

// The last part of an unpartitioned run: the checks on the finished frame, then its order. A
// failed check returns before any sorting is done.
std::expected<DerivedOutput, ExecutionError> run_order_stage(RunState& run, Frame frame,
                                                             CheckResults& findings,
                                                             RunEventSink* progress) {
  const FrameView whole(frame_view::Source{run.host_rows});
  // The dataset's predicates may read lookups of the declared inputs.
  const std::vector<FrameView> inputs = declared_input_views(run.extra_inputs);
  // Points at the local frame, which therefore must not be moved before the checks are over.
  ColumnEvaluationContext context{whole, whole, &frame, 0};
  context.inputs = inputs;
  // Asked for before the release below, which lets go of state that belongs to the grouping.
  std::optional<OrderGroups> kept = kept_order_groups(run, frame);
  // The output key check alone reads only the frame's key columns.
  if (dataset_checks_in_order(*run.plan).empty()) release_row_phase_state(run);
  QUELT_RETURN_IF_ERROR(run_assertion_checks(run, context, findings, progress));
  return finish_output(run, std::move(frame), std::move(kept));
}

ExecutionResult execute_plan_unpartitioned(const PlanView& plan, const PlanRunInputs& inputs) {
  QUELT_CHECK(inputs.driver != nullptr, "a plan run has its driver rows");
  PhaseTrackingSink sink(inputs.progress);
  sink.start(RunPhase::Admission);
  RunState run = new_plan_run(plan, inputs, *inputs.driver);
  std::vector<TemplateRecord> records;
  auto outcome = run_dataset_rows(run, sink, records);
  // Counts and findings are taken after the run, whether it succeeded or not, so a failure is
  // reported with what had been gathered by then.
  ExecutionResult result{handler_use_report(plan.handlers(), clone_handler_registry(run.handlers)),
                         take_check_results(run.execution), std::move(outcome)};
  result.intermediate_findings = take_intermediate_findings(run.relations);
  if (result.outcome) result.template_totals = std::move(records);
  return settle_plan_result(sink, run.interrupted, std::move(result));
}

namespace {

// The chunks of a driver table held whole: slices of it.
class DriverSliceProvider final : public ChunkRowProvider {
 public:
  // The provider and its slices borrow the driver rows, which have to outlive them.
  explicit DriverSliceProvider(const RowSource& driver) : driver_(driver) {}
  // The flag for unread rows makes no difference here: a slice just views rows already held, and
  // this provider reports no failure.
  std::expected<std::unique_ptr<RowSource>, ExecutionError> chunk_rows(const RowRange& range,
                                                                       bool) override {
    return std::make_unique<RowSlice>(driver_, range.start, row_range_length(range));
  }
  // The driver is held whole, so every chunk can be given all its rows besides its own slice.
  const RowSource* whole_rows() const override { return &driver_; }

 private:
  const RowSource& driver_;
};

}  // namespace

namespace {

// Marks the result as run without partitions, where the chunked way fills in its keys and chunks.
ExecutionResult run_unpartitioned(const PlanView& plan, const PlanRunInputs& inputs) {
  ExecutionResult result = execute_plan_unpartitioned(plan, inputs);
  result.partitioning = PartitionUse{};
  return result;
}

}  // namespace

// A plan that cannot be partitioned takes one of two ways: with `fall_back` it runs unpartitioned,
// without it the run is admitted and then ends in a refusal.
ExecutionResult execute_plan_with_row_phase(const PlanView& plan, const ChunkOptions& options,
                                            const PlanRunInputs& inputs) {
  if (options.chunk_mode == kNeverChunk) return run_unpartitioned(plan, inputs);
  QUELT_CHECK(inputs.driver != nullptr, "a plan run has its driver rows");
  // Asking for more leading keys than the output has is cut down to those there are: 5 asked of a
  // plan with 2 gives 2.
  const std::uint64_t key_count =
      std::min<std::uint64_t>(options.partition_key_count, plan.output_key_columns().size());
  if (options.fall_back && plan.partition_check(key_count)) {
    return run_unpartitioned(plan, inputs);
  }
  const std::optional<std::vector<std::uint64_t>> keys = plan.partition_keys(key_count);

  PhaseTrackingSink sink(inputs.progress);
  sink.start(RunPhase::Admission);
  const RowSource& driver = *inputs.driver;
  RunState main = new_plan_run(plan, inputs, driver);
  // Empty keys mean rows may be cut anywhere, so the size decides. Otherwise the driver starts as
  // one whole range, which stays in force unless a cut along the keys is found below.
  std::vector<RowRange> chunks = keys && keys->empty()
                                     ? chunks_by_size(driver.row_count(), options.chunk_rows)
                                     : std::vector<RowRange>{RowRange{0, driver.row_count()}};

  std::vector<std::uint64_t> lengths;
  lengths.reserve(chunks.size());
  for (const RowRange& chunk : chunks) lengths.push_back(row_range_length(chunk));
  // Admission sees the lengths from before any cut along keys, because finding that cut reads the
  // driver rows and is left until the plan is admitted.
  if (auto admitted = run_admit_stage(main, lengths); !admitted) {
    return fail_plan_run(plan, main, sink, std::move(admitted).error());
  }
  // Comes after admission, so a plan that fails both is reported with its admission failure.
  if (std::optional<ExecutionError> refusal = partition_refusal(plan, key_count)) {
    return fail_plan_run(plan, main, sink, std::move(*refusal));
  }
  // Rows that fit one chunk run as one whatever their keys, so their keys
  // are not read.
  const bool one_chunk = options.chunk_rows != 0 && driver.row_count() <= options.chunk_rows;
  if (keys && !keys->empty() && !one_chunk) {
    // Rows of one key value stay in one chunk; when the driver rows are not
    // grouped by the keys, they run as one chunk.
    if (auto cut = new_row_cut(*keys, options.chunk_rows)) {
      KeyGroupCut groups(std::move(*cut));
      groups.feed(driver);
      // When the rows yield no aligned cut, `chunks` keeps its single range and no group is split.
      if (auto aligned = std::move(groups).chunks()) chunks = std::move(*aligned);
    }
  }

  std::uint64_t longest = 0;
  for (const RowRange& chunk : chunks) {
    longest = std::max(longest, row_range_length(chunk));
  }
  // The cap is the longest chunk: lengths 40, 60 and 25 give 60. An empty driver gives 1, because
  // 0 stands for no cap, which would switch on the step by step size check of the merge.
  main.row_cap = (options.chunk_mode & kNoRowCap) != 0 ? 0 : std::max<std::uint64_t>(longest, 1);
  DriverSliceProvider slices(driver);
  // Built after the cut is settled, so it tells the number of chunks really run, along with the
  // size asked for.
  const PartitionUse partitioning{true, keys ? keys->size() : 0, chunks.size(), options.chunk_rows};
  ExecutionResult result = run_plan_chunks(plan, inputs, main, sink, key_count, chunks, slices);
  result.partitioning = partitioning;
  return result;
}

}  // namespace quelt
