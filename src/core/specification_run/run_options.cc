/*
 * Translates a host's execution settings into run options, and run options into the chunk options
 * that executors take. A chunk size of 0 is stopped on the way in, so the second step can pass the
 * stored size on unchecked.
 */
#include "core/specification_run/run_options.h"

#include "core/internal_error.h"

namespace quelt {

std::expected<void, ZeroChunkSize> set_partition_rows(DatasetRunOptions& options,
                                                      std::uint64_t rows) {
  if (rows == 0) return std::unexpected(ZeroChunkSize{});
  options.partition_rows.rows_ = rows;
  return {};
}

void apply_host_execution(DatasetRunOptions& options, const HostExecution& execution) {
  // A setting of 0 keeps the size already in the options; the result can be dropped because 0 is
  // ruled out first.
  if (execution.partition_rows != 0) (void)set_partition_rows(options, execution.partition_rows);
  options.stage_bound = execution.partition_key_width;
  switch (execution.mode) {
    case ExecutionMode::ByChunks:
      options.key_mode = true;
      options.run_flag = false;
      return;
    case ExecutionMode::ByChunksUnlessPrevented:
      options.key_mode = true;
      options.run_flag = true;
      return;
    case ExecutionMode::WholeTable:
      options.key_mode.reset();
      options.run_flag = true;
      return;
  }
  internal_error("an execution mode outside its enumeration");
}

ChunkOptions run_chunk_options(const DatasetRunOptions& options, std::optional<bool> key_mode) {
  ChunkOptions chunk;
  chunk.partition_key_count = options.stage_bound;
  chunk.chunk_rows = options.partition_rows.rows();
  chunk.fall_back = options.run_flag;
  // The parameter decides here, not `options.key_mode`, so a caller can pass another mode than the
  // stored one.
  if (!key_mode) {
    chunk.chunk_mode = kNeverChunk;
  } else {
    chunk.chunk_mode = *key_mode ? kNoRowCap : std::uint8_t{0};
  }
  return chunk;
}

}  // namespace quelt
