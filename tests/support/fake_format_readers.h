// A stand-in for the Parquet reader behind the decoder port: it answers with
// tables and failures the test sets. ODM XML is read by the real reader.
#pragma once

#include <optional>

#include "adapters/source_decoding/format_readers.h"

namespace quelt::testing {

class FakeFormatReaders final : public SourceFormatReaders {
 public:
  // The table every Parquet read answers with, or the failure.
  std::optional<ColumnTable> parquet_table;
  std::optional<ParquetReadError> parquet_failure;
  // Rows per row group of a scan; the scan decodes ranges of parquet_table.
  std::uint64_t row_group_rows = 0;
  // Set to fail every later decode of a scanned range.
  std::optional<ParquetReadError> partition_failure;

  std::expected<ColumnTable, ParquetReadError> read_parquet_table(std::string_view,
                                                                  bool) const override;
  std::expected<std::vector<ColumnField>, ParquetReadError> admit_parquet_profile(
      std::string_view, bool) const override;
  std::expected<std::shared_ptr<const ParquetScanState>, ParquetReadError> scan_parquet_partitions(
      std::string_view, bool, std::uint64_t partition_rows,
      const PartitionSink& sink) const override;
  std::expected<ColumnTable, ParquetReadError> decode_parquet_partition(
      const ParquetScanState&, std::string_view, std::uint64_t first_row,
      std::uint64_t end_row) const override;
  std::expected<ColumnTable, OdmReadError> read_odm_clinical_items(
      std::string_view bytes) const override;
};

}  // namespace quelt::testing
