// The execution room's state of one run: what the row phase, the key grain
// and the checks of the output carry from one stage to the next. The run
// state holds it in its one slot for this room; it is made on first use and
// lives until the run ends.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/plan/run_memos.h"

namespace quelt {

struct RunState;

// What a run step covers: the rows it is taken for, or the whole primary
// input at once (the key grain), whose rows a failure names in input order.
enum class RunStepKind : std::uint8_t { Ordinary = 0, WholeInput = 1 };

struct ExecutionState {
  // The next driver row number of the row phase, counted across templates.
  std::uint64_t next_driver_row = 0;
  // The results of the column and dataset checks, in the order they ran.
  CheckResults check_results;
  // The number of output rows, from the first, that the key grain found to
  // hold distinct keys in cells no later stage writes; the output key check
  // then has no repeated key to look for. Empty when nothing is known.
  std::optional<std::uint64_t> distinct_key_rows;
  // The kind of the latest step a marking run counted.
  RunStepKind last_step_kind = RunStepKind::Ordinary;
};

// Makes the execution state in the run state's empty slot for it.
ExecutionState& make_execution_state(ExecutionStatePointer& slot);
// The execution state in the run state's slot for it, made on first use.
inline ExecutionState& execution_state(ExecutionStatePointer& slot) {
  return slot ? *slot : make_execution_state(slot);
}

// The check results of the run, taken out of the execution state in its
// slot; none when the run made no execution state.
CheckResults take_check_results(ExecutionStatePointer& slot);
// The kind of the latest step a marking run counted.
RunStepKind last_step_kind(const ExecutionStatePointer& slot);

// One run step of the given kind (see advance_run_step); a marking run
// that counts it keeps its kind as the latest step's.
std::expected<void, ExecutionError> take_run_step(RunState& run,
                                                  RunStepKind kind = RunStepKind::Ordinary);

}  // namespace quelt
