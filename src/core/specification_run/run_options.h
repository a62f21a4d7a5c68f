// What the caller of a specification run decides, and the one place where
// those options become what the executors and the partition scan take.
//
// Defaults: no stage bound (0), chunks and scanned partitions of 65,536
// driver rows, no key mode (the rows run unchunked and no input is
// scanned), and a plan that cannot run by partitions runs unpartitioned
// instead of failing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/dataset/columnar/execution/plan_execution.h"
#include "core/dataset/row_cut.h"
#include "core/specification_run/host_execution.h"

namespace quelt {

class HostFunctionPort;
class HostObserver;
class LargeBlockSource;
class RunObserver;
struct DatasetRunOptions;

inline constexpr std::uint64_t kDefaultPartitionRows = 65'536;

// Rows per chunk on both execution paths and per partition of a scan. It
// is never 0: set_partition_rows, the one way to change it, refuses 0
// (the executors would read 0 as "one chunk of every row").
class PartitionRows {
 public:
  std::uint64_t rows() const { return rows_; }

 private:
  friend std::expected<void, ZeroChunkSize> set_partition_rows(DatasetRunOptions& options,
                                                               std::uint64_t rows);
  std::uint64_t rows_ = kDefaultPartitionRows;
};

struct DatasetRunOptions {
  RunObserver* observer = nullptr;
  // Asked at the executors' checkpoints whether to stop; once it answers
  // stop, it keeps answering stop.
  HostObserver* stop_check = nullptr;
  // The bound on the leading output keys a partitioned run may cut along
  // (0: none).
  std::uint64_t stage_bound = 0;
  PartitionRows partition_rows;
  // Absent: the rows run unchunked and no input is scanned. False: chunks
  // whose output is capped at the longest chunk; true: chunks without the
  // cap.
  std::optional<bool> key_mode;
  // The run flag the executor takes as its fall-back: a plan that cannot
  // run by partitions runs unpartitioned instead of failing.
  bool run_flag = true;
  // The project functions the plan calls, when the run offers any.
  HostFunctionPort* functions = nullptr;
  // The memory of the run's large blocks and its paging advice; none: plain
  // memory, no advice.
  LargeBlockSource* large_blocks = nullptr;
  HashSeed seed;
};

// Refuses 0 ("a chunk size is at least 1 row"), leaving the options as
// they were.
std::expected<void, ZeroChunkSize> set_partition_rows(DatasetRunOptions& options,
                                                      std::uint64_t rows);

// The run options a host's execution settings ask for: whole-table runs
// leave the key mode absent (nothing is chunked or scanned); the chunked
// modes chunk without a row cap, falling back to one pass only when the
// plan's stages prevent chunks and the host allows it.
void apply_host_execution(DatasetRunOptions& options, const HostExecution& execution);

// The chunk options of a run with `key_mode`: stage bound to partition key
// count, partition rows to chunk rows, the run flag to the fall-back, and the key mode to
// the chunk mode (absent: never chunk, true: no row cap, false: capped).
// The row-phase executor takes them whole; the partition scan takes its
// partition size (chunk rows) and its bound on the partition keys from
// them.
ChunkOptions run_chunk_options(const DatasetRunOptions& options, std::optional<bool> key_mode);

}  // namespace quelt
