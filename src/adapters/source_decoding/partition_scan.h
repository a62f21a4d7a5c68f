// Partition scans: a CSV or Parquet input read once and decoded partition
// by partition, each partition admitted as a whole decode would admit it and
// handed in row order to a sink; the scan remembers where every partition
// lies, so that any row range can be decoded again from the same bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "adapters/csv_source/csv_source.h"
#include "adapters/source_decoding/source_decoding.h"
#include "core/source_declaration/source_declaration.h"

namespace quelt {

enum class SourceScanKind : std::uint8_t { Csv, CsvLong, Parquet };

struct CsvRangeReread;

// A scanned input. The input's bytes stay with the caller, who keeps them as
// long as the scan and passes them again to every later decode.
struct SourceScan {
  SourceScanKind kind = SourceScanKind::Csv;
  // CSV: the partition index; for CsvLong also the coordinates' positions.
  std::optional<CsvPartitionIndex> csv_index;
  OdmCoordinateBinding odm_positions{};
  // CSV: the admitted partitions the scan kept decoded, by partition (none
  // where it kept none).
  std::vector<std::shared_ptr<const ColumnTable>> decoded;
  // CSV: the columns every partition is built with (one flag per column;
  // none: all), and where the others are read again from (none: all built).
  std::vector<bool> kept;
  std::shared_ptr<CsvRangeReread> reread;
  // Parquet: the reader's scan state.
  std::shared_ptr<const ParquetScanState> parquet_state;
  SourceDeclaration declaration;
  // (first_row, end_row) of every admitted partition, in row order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> partitions;
  // The fields of the first admitted partition.
  std::vector<ColumnField> columns;
  std::uint64_t row_count = 0;
};

namespace scan_outcome {
struct Failed {
  SourceDecodeFailure failure;
};
// Neither CSV nor Parquet: the caller decodes the input whole.
struct NotScannable {};
}  // namespace scan_outcome

using ScanOutcome = std::variant<SourceScan, scan_outcome::Failed, scan_outcome::NotScannable>;

// Receives each admitted partition (ordinal column included) and its first
// row; the table is only borrowed.
using PartitionTableSink = std::function<void(const ColumnTable& table, std::uint64_t first_row)>;

// `partition_rows` is above 0. `kept`, when it holds a flag per column of a
// CSV input outside the ODM layout and without an ordinal, flags the
// columns its partitions are built with: the others are released, and read
// again from the bytes (which the caller keeps) when one is read after the
// scan. The failures are those of a scan that builds every column.
ScanOutcome scan_source_partitions(const SourceDeclaration& declaration, std::string_view bytes,
                                   bool odm_long, const ProducerSchema* producer_schema,
                                   std::uint64_t partition_rows, const PartitionTableSink& sink,
                                   const SourceFormatReaders& readers,
                                   const std::vector<bool>* kept = nullptr);

// Rows [first_row, end_row) of a scanned input, any range within its rows.
// A CSV range whose partitions the scan kept is put together from their
// decoded columns (over as many partitions as it spans), without reading
// the bytes again; other ranges are read again from `bytes`.
std::expected<ColumnTable, SourceDecodeFailure> decode_source_partition(
    const SourceScan& scan, std::string_view bytes, std::uint64_t first_row, std::uint64_t end_row,
    const SourceFormatReaders& readers);

}  // namespace quelt
