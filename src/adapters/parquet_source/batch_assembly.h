// Column assembly: the reader's decoded batches, one Arrow-typed array per
// field, checked against the table geometry and copied into one column
// table. Integer arrays of 32 bits widen to the engine's 64-bit integers.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/column_table/columns.h"
#include "core/large_blocks.h"
#include "core/limit_exceeded.h"

namespace quelt::parquet {

enum class BatchType : std::uint8_t {
  Utf8,
  LargeUtf8,
  Int32,
  Int64,
  Float64,
  Date32,
  TimestampMicros
};

struct BatchArray {
  BatchType type = BatchType::Int64;
  std::uint64_t length = 0;
  // Utf8 and LargeUtf8: entry i is bytes[ends[i], ends[i + 1]).
  LargeVector<std::uint64_t> ends{0};
  LargeBytes bytes;
  // Int32 and Date32.
  LargeVector<std::int32_t> int32;
  // Int64 and TimestampMicros.
  LargeVector<std::int64_t> int64;
  LargeVector<double> doubles;
  Validity validity;
};

struct DecodedBatch {
  std::uint64_t rows = 0;
  std::vector<BatchArray> arrays;
};

struct DecodedBatches {
  std::vector<ColumnField> fields;
  std::vector<DecodedBatch> batches;
};

namespace geometry_failure {
struct RowSumOverflow {};
struct Offset {};
}  // namespace geometry_failure
using GeometryFailure =
    std::variant<LimitExceeded, geometry_failure::RowSumOverflow, geometry_failure::Offset>;

// The total row count, or the first limit the batches break.
std::expected<std::uint64_t, GeometryFailure> check_batch_geometry(const DecodedBatches& batches);

namespace assembly_failure {
struct InvalidValue {};
}  // namespace assembly_failure
using AssemblyFailure = std::variant<assembly_failure::InvalidValue, ColumnTableError>;

std::expected<ColumnTable, AssemblyFailure> assemble_batches(DecodedBatches batches,
                                                             std::uint64_t rows);

}  // namespace quelt::parquet
