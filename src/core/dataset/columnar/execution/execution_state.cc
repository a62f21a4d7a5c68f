/*
 * Creates, reads and empties the per-run execution state behind its slot. Readers accept an empty
 * slot and do not fill it.
 */
#include "core/dataset/columnar/execution/execution_state.h"

#include <utility>

#include "core/dataset/columnar/plan/run_state.h"
#include "core/result.h"

namespace quelt {
namespace {

void release_execution_state(ExecutionState* state) { delete state; }

}  // namespace

ExecutionState& make_execution_state(ExecutionStatePointer& slot) {
  // The slot carries its own deleter, so the state is freed by the function above.
  slot = ExecutionStatePointer(new ExecutionState(), {&release_execution_state});
  return *slot;
}

CheckResults take_check_results(ExecutionStatePointer& slot) {
  if (!slot) return {};
  return std::move(slot->check_results);
}

RunStepKind last_step_kind(const ExecutionStatePointer& slot) {
  return slot ? slot->last_step_kind : RunStepKind::Ordinary;
}

std::expected<void, ExecutionError> take_run_step(RunState& run, RunStepKind kind) {
  QUELT_RETURN_IF_ERROR(advance_run_step(run));
  // Recorded only after the step succeeded; a plain run does not create the state for it.
  if (run.mode != RunMode::Plain) execution_state(run.execution).last_step_kind = kind;
  return {};
}

}  // namespace quelt
