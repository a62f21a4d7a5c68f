// Running a plan over its driver rows. The unpartitioned executor runs every
// row at once; the row-phase executor may cut the driver rows into chunks
// (by size, or aligned to groups of equal key values) and run each chunk as
// a partition, merging the partitions into the outcome one run would have
// had. Both end with the order stage, which puts the output rows in the
// plan's output order, and answer the handler counts, the check findings,
// the intermediates' warnings and the output or the failure.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/relations/intermediate_findings.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/dataset/columnar/execution/template_stages.h"

namespace quelt {

class HostFunctionPort;
class HostObserver;
class InputHolderPort;
class PlanView;
class RowSource;
class TableColumn;
class RunEventSink;
struct Frame;
struct RunState;

// How the row-phase executor cuts the driver rows.
struct ChunkOptions {
  // How many leading output key columns define a partition; 0 leaves the
  // choice of keys to the plan.
  std::uint64_t partition_key_count = 0;
  // Driver rows per chunk; 0 runs one chunk of every row.
  std::uint64_t chunk_rows = 0;
  // A plan that cannot run by partitions runs unpartitioned instead of
  // failing.
  bool fall_back = false;
  // kNeverChunk, or flags: kNoRowCap.
  std::uint8_t chunk_mode = 0;
};
inline constexpr std::uint8_t kNeverChunk = 2;
inline constexpr std::uint8_t kNoRowCap = 1;

// What a run reads and whom it tells: the driver rows, the further inputs in
// plan order, the host's ports and the progress sink (any may be null but
// the driver).
struct PlanRunInputs {
  const RowSource* driver = nullptr;
  std::vector<const RowSource*> extra_inputs;
  HostFunctionPort* functions = nullptr;
  HostObserver* observer = nullptr;
  RunEventSink* progress = nullptr;
  HashSeed seed;
  // Told as the run stops reading the inputs (see RunState); may be null.
  InputHolderPort* input_holder = nullptr;
};

// The output region's columns in output order. The row cap bounds what is
// handed out; the columns hold every row.
struct DerivedOutput {
  std::vector<ColumnBuffer> columns;
  std::uint64_t rows = 0;
  std::uint64_t row_cap = 0;
};

// A stopped run answers Stopped with no counts and no findings; any other
// failure keeps the counts and findings gathered before it.
// How a run cut its driver rows: into chunks (consecutive ones when no
// partition keys bound them), or not at all.
struct PartitionUse {
  bool chunked = false;
  std::uint64_t keys = 0;
  std::uint64_t count = 1;
  // The chunk size asked for; 0 for none.
  std::uint64_t rows = 0;
  friend bool operator==(const PartitionUse&, const PartitionUse&) = default;
};

struct ExecutionResult {
  std::vector<HandlerUse> handler_counts;
  CheckResults findings;
  std::expected<DerivedOutput, ExecutionError> outcome;
  // The outcome of each warning-severity verification of the intermediates:
  // its duplicate groups, none when it held.
  std::vector<IntermediateFinding> intermediate_findings{};
  // Set by the drivers that choose how to cut the rows.
  std::optional<PartitionUse> partitioning{};
  // What each row template did, in template order, for a run that gave its
  // output: the rows it kept and the driver rows it started from.
  std::vector<TemplateRecord> template_totals{};
};

ExecutionResult execute_plan_unpartitioned(const PlanView& plan, const PlanRunInputs& inputs);

// Runs the plan chunk by chunk when the options and the plan allow it. The
// chunks are taken by size when any cut is safe, aligned to the plan's
// partition keys when it names some (one chunk when the driver rows are not
// grouped by them), and one chunk otherwise. After a chunk fails, later
// chunks run only up to the step it failed in, so that the failure an
// unpartitioned run would meet first is the one reported.
ExecutionResult execute_plan_with_row_phase(const PlanView& plan, const ChunkOptions& options,
                                            const PlanRunInputs& inputs);

// The order stage over a finished output frame: the output-key and dataset
// checks (their findings appended), the Order checkpoint, then the columns
// in output order.
std::expected<DerivedOutput, ExecutionError> run_order_stage(RunState& run, Frame frame,
                                                             CheckResults& findings,
                                                             RunEventSink* progress);

}  // namespace quelt
