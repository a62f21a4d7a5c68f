// The decoder port through which source decoding reaches the readers that
// live in their own subsystems: Parquet under the closed profile, and the
// clinical items of ODM XML, which sits above source decoding and is
// handed in.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/parquet_source/parquet_read_error.h"
#include "core/column_table/column_table.h"
#include "core/odm_source/odm_read_error.h"

namespace quelt {

class SourceFormatReaders {
 public:
  // Called once per partition, in row order, with the partition's table and
  // its first row; the table is only borrowed.
  using PartitionSink = std::function<void(const ColumnTable& table, std::uint64_t first_row)>;

  virtual ~SourceFormatReaders() = default;

  // Parquet is read by the engine's own reader under the closed profile.
  // The whole file; with `odm_long`, the eleven text coordinate columns.
  virtual std::expected<ColumnTable, ParquetReadError> read_parquet_table(std::string_view bytes,
                                                                          bool odm_long) const;
  // The column list the file decodes to, without decoding rows.
  virtual std::expected<std::vector<ColumnField>, ParquetReadError> admit_parquet_profile(
      std::string_view bytes, bool odm_long) const;
  // Hands over every partition, or none when the scan fails; the state
  // decodes row ranges of the same bytes later.
  virtual std::expected<std::shared_ptr<const ParquetScanState>, ParquetReadError>
  scan_parquet_partitions(std::string_view bytes, bool odm_long, std::uint64_t partition_rows,
                          const PartitionSink& sink) const;
  // Exactly the rows [first_row, end_row) of a scanned file.
  virtual std::expected<ColumnTable, ParquetReadError> decode_parquet_partition(
      const ParquetScanState& state, std::string_view bytes, std::uint64_t first_row,
      std::uint64_t end_row) const;

  // The table of clinical items of an ODM XML source.
  virtual std::expected<ColumnTable, OdmReadError> read_odm_clinical_items(
      std::string_view bytes) const = 0;
};

}  // namespace quelt
