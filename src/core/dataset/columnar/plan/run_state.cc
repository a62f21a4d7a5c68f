/*
 * Builds the state of a plan run and decides when the run must halt, which it reports as a Stopped
 * error. Steps and stages are gated apart: advance_run_step holds the step counter to its budget
 * and sets budget_exhausted, while poll_stage_checkpoint asks the host observer and sets
 * interrupted, as stopped_run does.
 */
#include "core/dataset/columnar/plan/run_state.h"

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/host_observer_port.h"
#include "core/dataset/columnar/plan/plan_view.h"

namespace quelt {

// The plan, host rows, ports and reach table are held as plain pointers, so they must outlive the
// run.
RunState::RunState(const PlanView& plan_view, const RowSource& host,
                   std::vector<const RowSource*> extras, HostFunctionPort* function_port,
                   HostObserver* host_observer, HashSeed run_seed,
                   const EvaluatorReach& reach_table)
    : plan(&plan_view),
      handlers(new_handler_registry(plan_view.handlers())),
      host_rows(&host),
      extra_inputs(std::move(extras)),
      functions(function_port),
      observer(host_observer),
      reach(&reach_table),
      seed(run_seed) {}
RunState::RunState(RunState&&) noexcept = default;
RunState::~RunState() = default;

std::expected<void, ExecutionError> advance_run_step(RunState& run) {
  if (run.mode == RunMode::Plain) return {};
  // Tested before counting: with step_limit 2, the calls at steps 0 and 1 pass and the third
  // fails, leaving step at 2.
  if (run.step >= run.step_limit) {
    run.budget_exhausted = true;
    return std::unexpected(ExecutionError(execution_failure::Stopped{}));
  }
  HandlerUseCounts counts = clone_handler_registry(run.handlers);
  // Unchanged counts add no entry, so the counts at a step are those of the latest snapshot at or
  // before it.
  if (run.marks.snapshots.empty() ||
      !handler_registries_equal(run.marks.snapshots.back().counts, counts)) {
    run.marks.snapshots.push_back(HandlerSnapshot{run.step, std::move(counts)});
  }
  ++run.step;
  return {};
}

std::expected<void, ExecutionError> poll_stage_checkpoint(RunState& run, const RowStage& stage) {
  if (!run.plan->stage_checkpoint(stage)) {
    // A stage the plan does not observe is still a place to stop: a break
    // is acted on within one stage of one partition, not at the next
    // observed stage, which may be seconds of work away.
    if (!run.interrupted && run.observer != nullptr && run.observer->stop_requested()) {
      run.interrupted = true;
      return std::unexpected(ExecutionError(execution_failure::Stopped{}));
    }
    return {};
  }
  // Once interrupted is set the observer is not asked again; the flag alone fails each later
  // observed stage.
  if (!run.interrupted && run.observer != nullptr && run.observer->stop_at(stage)) {
    run.interrupted = true;
  }
  if (run.interrupted) return std::unexpected(ExecutionError(execution_failure::Stopped{}));
  return {};
}

std::unexpected<ExecutionError> stopped_run(RunState& run) {
  run.interrupted = true;
  return std::unexpected(ExecutionError(execution_failure::Stopped{}));
}

bool row_at_a_time_mark(const PlanView& plan, const RowStage& stage) {
  const auto mode = plan.stage_checkpoint(stage);
  // A stage without a checkpoint has no level to match, so the answer is false.
  return mode == HandlerLevel::HostCalls;
}

ExecutionError unavailable_handler_failure(const UnavailableHandler& handler) {
  return ExecutionError(execution_failure::HandlerUnavailable{handler.name, handler.kind});
}

}  // namespace quelt
