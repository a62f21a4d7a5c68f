// The table of one decoded partition, before assembly: the admitted plain
// columns checked against the profile's value rules and turned into typed
// arrays, or the eleven text columns of the long ODM layout. A failure
// carries the key a partitioned scan orders failures by.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "adapters/parquet_source/batch_assembly.h"
#include "adapters/parquet_source/column_chunks.h"
#include "adapters/parquet_source/parquet_read_error.h"
#include "adapters/parquet_source/read_driver.h"

namespace quelt::parquet {

// Stages of a build failure: the ODM layout's columns, then the plain
// table's value check, arrays and batch.
inline constexpr std::uint8_t kOdmBuildStage = 12;
inline constexpr std::uint8_t kValueCheckStage = 14;
inline constexpr std::uint8_t kArrayStage = 15;
inline constexpr std::uint8_t kBatchStage = 16;
inline constexpr std::uint8_t kGeometryStage = 17;
inline constexpr std::uint8_t kAssemblyStage = 18;

struct BuildFailure {
  std::uint8_t stage = 0;
  std::uint64_t position = 0;
  std::uint8_t secondary = 0;
  ParquetReadError error;
};

std::expected<DecodedBatches, BuildFailure> build_plain_partition_table(
    const ParsedParquetFile& file, std::vector<std::optional<DecodedColumn>> columns,
    const AdmittedColumns& admitted, std::uint64_t rows, std::uint64_t first_row);

std::expected<DecodedBatches, BuildFailure> assemble_odm_long_table(
    std::vector<std::optional<DecodedColumn>> columns, const OdmColumnIndices& indices,
    std::uint64_t rows, const ReadLimits& limits);

}  // namespace quelt::parquet
