// How a host asks the engine to cut its datasets for derivation.
#pragma once

#include <cstdint>

namespace quelt {

enum class ExecutionMode : std::uint8_t {
  // Every dataset is derived chunk by chunk; a plan that cannot be cut fails.
  ByChunks = 0,
  // Chunk by chunk, unless a stage of the dataset's plan prevents it: that
  // dataset is then derived in one pass over the whole table.
  ByChunksUnlessPrevented = 1,
  // Every dataset in one pass over the whole table.
  WholeTable = 2,
};

struct HostExecution {
  // Rows per chunk and per scanned partition; 0 keeps the engine's default.
  std::uint64_t partition_rows = 0;
  // The chunk key is made of at most this many leading key columns of the
  // plan (0: as many as the plan chooses).
  std::uint64_t partition_key_width = 0;
  ExecutionMode mode = ExecutionMode::WholeTable;
};

}  // namespace quelt
