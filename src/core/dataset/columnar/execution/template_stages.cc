/*
 * Runs a stage body over the whole batch and, on a failure other than a stop, rewinds the run and
 * repeats the body unit by unit. The restore point is taken before the body runs, and its memo
 * checkpoint is then either released or rolled back.
 */
#include "core/dataset/columnar/execution/template_stages.h"

#include <algorithm>
#include <utility>

#include "core/dataset/columnar/grouping/windows.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/relations/relations_state.h"

namespace quelt {
namespace {

// Snapshots are kept as a count and the memo as a checkpoint, while the handler counts are a full
// clone.
struct RestorePoint {
  std::uint64_t step = 0;
  std::uint64_t snapshots = 0;
  HandlerUseCounts handlers;
  std::uint64_t memo = 0;
};

RestorePoint take_restore_point(RunState& run) {
  return RestorePoint{run.step, run.marks.snapshots.size(), clone_handler_registry(run.handlers),
                      relations_state(run).memo.checkpoint()};
}

// The step and snapshots rewind only in marking mode. The minimum keeps the resize from growing
// the list: with 5 saved, 8 snapshots shrink to 5 but 3 stay 3.
void restore_run_point(RunState& run, RestorePoint point) {
  if (run.mode == RunMode::Marking) {
    run.step = point.step;
    run.marks.snapshots.resize(std::min<std::uint64_t>(point.snapshots, run.marks.snapshots.size()));
  }
  assign_handler_registry(run.handlers, std::move(point.handlers));
  relations_state(run).memo.rollback(point.memo);
  if (run.grouping) renew_window_states(*run.grouping, run.buffers);
}

StageStatus run_units_one_at_a_time(RunState& run, std::span<const std::uint64_t> units,
                                    const StageBody& body) {
  // While the flag is set, a stage attempt made inside the body also goes unit by unit. The
  // earlier value is put back afterwards, and an empty list of units succeeds.
  const bool saved = run.row_at_a_time;
  run.row_at_a_time = true;
  StageStatus status;
  for (std::uint64_t unit : units) {
    const std::uint64_t single[1] = {unit};
    status = body(single);
    if (!status) break;
  }
  run.row_at_a_time = saved;
  return status;
}

}  // namespace

std::expected<void, ExecutionError> run_stage_attempt(RunState& run,
                                                      std::span<const std::uint64_t> units,
                                                      bool row_at_a_time, const StageBody& body,
                                                      const StageClear& clear) {
  if (row_at_a_time || run.row_at_a_time) return run_units_one_at_a_time(run, units, body);
  RestorePoint point = take_restore_point(run);
  StageStatus status = body(units);
  if (status || status.error().stopped()) {
    relations_state(run).memo.release(point.memo);
    return status;
  }
  restore_run_point(run, std::move(point));
  clear();
  return run_units_one_at_a_time(run, units, body);
}

}  // namespace quelt
