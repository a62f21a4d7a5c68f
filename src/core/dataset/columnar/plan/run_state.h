// The executor's state of one plan run: the plan and the host's inputs and
// ports, the step counter with the marks a partitioned run merges by, the
// handler registry, the flags that stage attempts and stops set, and one
// slot per room above the plan for that room's own state. One thread owns it
// for the run.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/dataset/columnar/buffers/run_buffers.h"
#include "core/dataset/columnar/plan/run_memos.h"

namespace quelt {

class HostFunctionPort;
class HostObserver;
class InputHolderPort;
struct EvaluatorReach;
class PlanView;
class RowSource;
class TableColumn;
struct CallbackPayload;
struct RowStage;

enum class RunMode : std::uint8_t { Plain, Marking };

struct ColumnMark {
  std::uint64_t step = 0;
  bool completed = false;
  std::uint64_t column = 0;
  friend bool operator==(const ColumnMark&, const ColumnMark&) = default;
};
struct RowCountMark {
  std::uint64_t step = 0;
  std::uint64_t rows = 0;
  friend bool operator==(const RowCountMark&, const RowCountMark&) = default;
};
struct HandlerSnapshot {
  std::uint64_t step = 0;
  HandlerUseCounts counts;
};

// What a marking run records for the merge of partitions.
struct RunMarks {
  std::vector<std::uint64_t> template_ends;
  std::vector<ColumnMark> columns;
  std::vector<RowCountMark> row_counts;
  std::vector<HandlerSnapshot> snapshots;
};

struct RunState {
  RunState(const PlanView& plan, const RowSource& host_rows,
           std::vector<const RowSource*> extra_inputs, HostFunctionPort* functions,
           HostObserver* observer, HashSeed seed, const EvaluatorReach& reach);
  RunState(RunState&&) noexcept;
  ~RunState();

  const PlanView* plan;
  RunMode mode = RunMode::Plain;
  bool forced = false;
  std::uint64_t step = 0;
  std::uint64_t step_limit = UINT64_MAX;
  bool budget_exhausted = false;
  RunMarks marks;
  HandlerRegistry handlers;
  bool row_at_a_time = false;
  bool interrupted = false;
  std::uint64_t row_cap = 0;  // 0: none
  const RowSource* host_rows;
  std::vector<const RowSource*> extra_inputs;
  HostFunctionPort* functions;
  HostObserver* observer;
  // What the evaluator reaches in the rooms above it, handed in by the
  // room that makes the run.
  const EvaluatorReach* reach;
  // The seed of every keyed map of the run, drawn once per run.
  HashSeed seed;
  // The grouping room's state (aggregate memos, window states), made on
  // first use.
  GroupingStatePointer grouping;
  // The relations room's state (the relation memo, join and ODM read memos,
  // the intermediates' findings, what a partition shares with the others),
  // made on first use.
  RelationsStatePointer relations;
  // The execution room's state (the driver row count, the check results,
  // what the key grain found, the latest step's kind), made on first use.
  ExecutionStatePointer execution;
  // The working vectors the stages and the column path's batches take and
  // give back, kept through the row phase.
  RunBuffers buffers;
  // The holder of the inputs, told as the run stops reading them; null
  // when it holds them past the run.
  InputHolderPort* input_holder = nullptr;
  // Whether the holder was told that the inputs are not read again.
  bool inputs_released = false;
};

// One run step. Plain runs count nothing. A marking run whose budget is
// spent stops; otherwise it snapshots the handler counts when they changed
// since the last snapshot and counts the step.
std::expected<void, ExecutionError> advance_run_step(RunState& run);

// The stage's checkpoint: when the plan observes it, the host may ask the run
// to stop; once stopped, every observed checkpoint fails with the stop.
std::expected<void, ExecutionError> poll_stage_checkpoint(RunState& run, const RowStage& stage);

// The failure of work that the thread's stop poll stopped (see
// core/stop_poll): the run is marked interrupted and ends with the stop.
std::unexpected<ExecutionError> stopped_run(RunState& run);

// Whether the plan asks for the stage to run one row at a time.
bool row_at_a_time_mark(const PlanView& plan, const RowStage& stage);

// The handler-unavailable failure of an interned handler.
ExecutionError unavailable_handler_failure(const UnavailableHandler& handler);

}  // namespace quelt
