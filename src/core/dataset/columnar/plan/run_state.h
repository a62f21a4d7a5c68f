// The executor's state of one plan run: the plan and the host's inputs and
// ports, the step counter with the marks a partitioned run merges by, the
// handler registry, the relation memo and the flags that stage attempts and
// stops set. One thread owns it for the run.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/plan/intermediate_findings.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/dataset/columnar/plan/relation_memo.h"
#include "core/dataset/columnar/buffers/run_buffers.h"
#include "core/dataset/columnar/plan/run_memos.h"
#include "core/value/owned_cell.h"

namespace quelt {

class ActivatedFunctionTable;
class PlanView;
class RowSource;
class TableColumn;
class IndexCache;
struct CallbackPayload;
struct RowStage;

// A callback's arguments by parameter name, as a host sees them.
using ArgumentMap = std::vector<std::pair<std::string, OwnedCell>>;

// The project functions activated for the run: a plan's call reaches its
// function by slot, and the answer is checked against the function's
// signature by invoke_project_function.
class HostFunctionPort {
 public:
  explicit HostFunctionPort(const ActivatedFunctionTable& activated) : activated_(&activated) {}
  // Whether a slot holds the function of this name.
  bool offers(std::string_view function) const;
  const ActivatedFunctionTable& activated() const { return *activated_; }

 private:
  const ActivatedFunctionTable* activated_;
};

// The host's observer of a run's checkpoints; it may ask the run to stop.
class HostObserver {
 public:
  virtual ~HostObserver();
  virtual bool stop_at(const RowStage& stage) = 0;
  // Asked before a callback node calls into the host.
  virtual bool stop_requested() = 0;
};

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

// What a run step covers: the rows it is taken for, or the whole primary
// input at once (the key grain), whose rows a failure names in input order.
enum class RunStepKind : std::uint8_t { Ordinary = 0, WholeInput = 1 };

struct RunState {
  RunState(const PlanView& plan, const RowSource& host_rows,
           std::vector<const RowSource*> extra_inputs, HostFunctionPort* functions,
           HostObserver* observer, HashSeed seed);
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
  RelationMemo memo;
  bool row_at_a_time = false;
  bool interrupted = false;
  std::uint64_t row_cap = 0;  // 0: none
  const RowSource* host_rows;
  // A partition of a chunked run: every driver row, of which `host_rows`
  // holds the partition's, and the frames the partitions share. Null in an
  // unpartitioned run, and in a partition whose driver is not held whole.
  const RowSource* whole_driver = nullptr;
  std::shared_ptr<SharedRelationFrames> shared_frames;
  std::uint64_t partition = 0;
  std::vector<const RowSource*> extra_inputs;
  HostFunctionPort* functions;
  HostObserver* observer;
  // The seed of every keyed map of the run, drawn once per run.
  HashSeed seed;
  // The next driver row number of the row phase, counted across templates.
  std::uint64_t next_driver_row = 0;
  // The results of the column and dataset checks, in the order they ran.
  CheckResults check_results;
  // The number of output rows, from the first, that the key grain found to
  // hold distinct keys in cells no later stage writes; the output key check
  // then has no repeated key to look for. Empty when nothing is known.
  std::optional<std::uint64_t> distinct_key_rows;
  // The window states of the current stage, by window id.
  WindowStatesPointer windows;
  // The indexes of ODM long tables by (row source, coordinates); their keys
  // are strict, so they are kept apart from the lookups' indexes.
  std::unique_ptr<IndexCache> odm_indexes;
  // The kind of the latest step.
  RunStepKind last_step_kind = RunStepKind::Ordinary;
  // The findings of warning-severity intermediate verifications.
  std::vector<IntermediateFinding> intermediate_findings;
  // The memos of aggregates over related rows, made on first use.
  AggregateMemosPointer aggregates;
  // The memos of joins, made on first use.
  JoinMemosPointer joins;
  // The working vectors the stages and the column path's batches take and
  // give back, kept through the row phase.
  RunBuffers buffers;
  // Called once the rows are derived and checked, before the output order:
  // the inputs are not read again, so their holder may let them go.
  std::function<void()> release_inputs;
  // Called as the row phase of an unpartitioned run goes: with 0 once the
  // templates' rows are built, and with k once k column stages have run.
  // The holder of the inputs may let go of the columns no later stage reads.
  std::function<void(std::uint64_t)> release_read_columns;
  // Called by a read of field `field` of a source over the source's rows
  // in order: true when the holder of the inputs gave that column's storage
  // to `column`, the stage running being its one reader and the holder its
  // only holder; the column is then found again only by decoding anew.
  std::function<bool(const RowSource*, std::uint64_t, TableColumn&)> take_read_column;
};

// One run step. Plain runs count nothing. A marking run whose budget is
// spent stops; otherwise it snapshots the handler counts when they changed
// since the last snapshot and counts the step.
std::expected<void, ExecutionError> advance_run_step(RunState& run,
                                                     RunStepKind kind = RunStepKind::Ordinary);

// The stage's checkpoint: when the plan observes it, the host may ask the run
// to stop; once stopped, every observed checkpoint fails with the stop.
std::expected<void, ExecutionError> poll_stage_checkpoint(RunState& run, const RowStage& stage);

// The failure of work that the thread's stop poll stopped (see
// core/stop_poll): the run is marked interrupted and ends with the stop.
std::unexpected<ExecutionError> stopped_run(RunState& run);

// Whether the plan asks for the stage to run one row at a time.
bool row_at_a_time_mark(const RunState& run, const RowStage& stage);

// The handler-unavailable failure of an interned handler.
ExecutionError unavailable_handler_failure(const UnavailableHandler& handler);

}  // namespace quelt
