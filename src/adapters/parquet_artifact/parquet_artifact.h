// Parquet output files in one fixed profile: flat optional columns, one
// version-1 data page per column chunk, PLAIN values, definition levels in
// the RLE/bit-packed hybrid, no compression, dictionary, statistics or
// key-value metadata, and row groups of exactly 1,024 rows (the last holds
// the remainder).
//
//   column type   physical     converted / logical
//   str           BYTE_ARRAY   UTF8 / STRING
//   int           INT64        - / -
//   float         DOUBLE       - / -
//   date          INT32        DATE / DATE (days since 1970-01-01)
//   datetime      INT64        TIMESTAMP_MICROS / TIMESTAMP(MICROS, not UTC)
//
// The whole file is built in memory under the output byte budget; nothing
// here touches the file system.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/output_table/output_table.h"
#include "core/dataset/row_cut.h"
#include "core/limit_exceeded.h"

namespace quelt {

inline constexpr std::uint64_t kParquetRowGroupRows = 1'024;
inline constexpr std::uint64_t kMaxParquetRowGroups = 32'768;
// Page sizes are signed 32-bit fields of the page header.
inline constexpr std::uint64_t kMaxParquetPageBytes = 2'147'483'647;
// The writer's identification in the footer: 25 bytes.
inline constexpr std::string_view kParquetCreatedBy = "quelt-core version 55.2.0";

// A present cell whose kind is not its column's type, a text longer than a
// value length can describe, or a date-time whose microseconds overflow.
struct CellTypeMismatch {
  friend bool operator==(const CellTypeMismatch&, const CellTypeMismatch&) = default;
};
// A 32,769th row group would be written.
struct TooManyRowGroups {
  friend bool operator==(const TooManyRowGroups&, const TooManyRowGroups&) = default;
};

using ParquetArtifactError =
    std::variant<LimitExceeded, InvalidSelection, OutOfBounds, CellTypeMismatch, TooManyRowGroups>;

// `chunk_ends` holds, per range given, the output length once the row groups
// flushed so far are written; the last entry is the file's length.
struct ParquetArtifact {
  std::string bytes;
  std::vector<std::uint64_t> chunk_ends;
};

std::expected<ParquetArtifact, ParquetArtifactError> write_parquet_artifact(
    const OutputTable& table, std::span<const std::uint64_t> selection,
    std::span<const RowRange> ranges);

// A table held row by row, written whole as one range.
std::expected<std::string, ParquetArtifactError> write_parquet_rows(
    const RowTable& table, std::span<const std::uint64_t> selection);

// The refusal of a data page of `page_bytes` bytes (length prefix, levels
// and values), which the header's 32-bit sizes could not describe: the
// output byte budget, with the page's limit.
std::optional<LimitExceeded> parquet_page_size_refusal(std::uint64_t page_bytes);

}  // namespace quelt
