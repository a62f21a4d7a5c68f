// Partitioned runs: the primary input cut into contiguous row ranges, each
// run through the row phase on its own with its marks switched on, and the
// merge of those runs into the outcome one unpartitioned run would have had.
// When something fails, the merge reports the failure an unpartitioned run
// would have met first (the earliest step, then the earliest partition) with
// the handler counts it would have had at that moment.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/relations/intermediate_findings.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/dataset/columnar/execution/row_phase.h"
#include "core/dataset/columnar/execution/execution_state.h"
#include "core/dataset/columnar/grouping/output_order.h"
#include "core/dataset/columnar/plan/run_state.h"

namespace quelt {

class PlanView;
class RowSource;
class RunEventSink;
struct SharedRelationFrames;

// How the executor runs one partition. The first partition runs forced, so
// that templates kept out of partitions are produced once, by it.
struct PartitionSpec {
  std::uint64_t row_offset = 0;  // the partition's first row in the primary input
  std::uint64_t step_limit = UINT64_MAX;
  std::uint64_t row_cap = 0;
  bool forced = false;
  // Every driver row, when the run holds them, and the frames every
  // partition reads alike (RunState).
  const RowSource* whole_driver = nullptr;
  std::shared_ptr<SharedRelationFrames> shared_frames{};
  std::uint64_t partition = 0;
  // The run's only partition keeps its output order grouping (PartitionRun).
  bool only = false;
};

// The failure that ended a partition run, with the kind of the step it
// happened in and that step.
struct PartitionFailure {
  ExecutionError error;
  RunStepKind step_kind = RunStepKind::Ordinary;
  std::uint64_t step = 0;
};

struct PartitionRun {
  RunMarks marks;
  std::uint64_t steps = 0;
  std::optional<PartitionFailure> failure;
  Frame frame;
  std::vector<TemplateRecord> records;
  CheckResults findings;
  // The warnings of the intermediate verifications the partition ran.
  std::vector<IntermediateFinding> intermediate_findings;
  HandlerUseCounts final_uses;
  std::uint64_t row_offset = 0;
  bool interrupted = false;
  // The only partition's grouping of its frame's rows by leading output
  // order keys, for laying out the output order.
  std::optional<OrderGroups> order_groups;
  // The frame rows, from the first, that the key grain found to hold
  // distinct final keys (as the execution state keeps it).
  std::optional<std::uint64_t> distinct_key_rows;
};

// The partition that failed first and the step it failed in. Partitions
// before it completed that step; those after it stopped before it.
struct FailurePlace {
  std::uint64_t partition = 0;
  std::uint64_t step = 0;
};

// One marked run of the row phase over the partition's rows (`rows`: the
// partition of the primary input). None when the host stopped or
// interrupted it; a run that reached its step limit is not a failure.
std::optional<PartitionRun> execute_marked_partition(const PlanView& plan, const RowSource& rows,
                                                     std::vector<const RowSource*> extra_inputs,
                                                     HostFunctionPort* functions,
                                                     HostObserver* observer,
                                                     const PartitionSpec& spec, HashSeed seed);

// One step reporting VerifyIntermediates (rows of other tables), then the
// row phase over the run's extra inputs as driver sources.
std::expected<void, ExecutionError> run_partition_rows(RunState& run, Frame& frame,
                                                       std::vector<TemplateRecord>& records);

// The merged outcome: the frame (templates in order, each with the rows of
// every partition in partition order, source rows made whole-input rows),
// the findings, the handler use report and the template totals; on failure
// the failure with the report of the handler uses at its moment.
struct PartitionOutcome {
  Frame frame;
  CheckResults findings;
  std::vector<HandlerUse> report;
  std::vector<TemplateRecord> template_totals;
  std::optional<ExecutionError> failure;
  bool interrupted = false;
};

// Merges the partition runs into the main run state: output size step by
// step, the column checks replayed on the merged frame, then the failing
// partition's own failure; without a failure the output-key and dataset
// checks run on the merged frame.
PartitionOutcome execute_partition(RunState& main, std::vector<PartitionRun> runs,
                                   std::optional<FailurePlace> place, RunEventSink* observer);

// The uses of a partition as of step s: its final counts when it took at
// most s steps, otherwise the last snapshot taken at or before step s.
HandlerUseCounts partition_uses_as_of(const PartitionRun& run, std::uint64_t step,
                                      const HandlerUseCounts& fresh);

// The findings of every partition in partition order, a finding equal to
// one already kept dropped.
CheckResults merge_partition_findings(std::span<const PartitionRun> runs);

// Per template of region 0, the rows [first, end) of the frame that the
// template holds (a row without a template counts as the first).
std::vector<std::pair<std::uint64_t, std::uint64_t>> partition_template_segments(
    const Frame& frame, std::uint64_t templates);

// The failure's row numbers made whole-dataset rows: primary-input rows
// moved by the partition's offset, output-frame rows mapped into the
// merged frame.
ExecutionError rebase_partition_failure(std::span<const PartitionRun> runs, std::uint64_t partition,
                                        const PartitionFailure& failure, std::uint64_t templates);

// Refuses a plan that cannot run by partitions with `key_count` leading
// output keys: the label of the step that forbids it.
std::optional<ExecutionError> partition_refusal(const PlanView& plan, std::uint64_t key_count);

}  // namespace quelt
