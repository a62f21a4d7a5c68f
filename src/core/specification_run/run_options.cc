#include "core/specification_run/run_options.h"

namespace quelt {

std::expected<void, ZeroChunkSize> set_partition_rows(DatasetRunOptions& options,
                                                      std::uint64_t rows) {
  if (rows == 0) return std::unexpected(ZeroChunkSize{});
  options.partition_rows.rows_ = rows;
  return {};
}

ChunkOptions run_chunk_options(const DatasetRunOptions& options, std::optional<bool> key_mode) {
  ChunkOptions chunk;
  chunk.partition_key_count = options.stage_bound;
  chunk.chunk_rows = options.partition_rows.rows();
  chunk.fall_back = true;
  if (!key_mode) {
    chunk.chunk_mode = kNeverChunk;
  } else {
    chunk.chunk_mode = *key_mode ? kNoRowCap : std::uint8_t{0};
  }
  return chunk;
}

}  // namespace quelt
