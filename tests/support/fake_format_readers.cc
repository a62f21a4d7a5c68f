#include "support/fake_format_readers.h"

#include "adapters/odm_xml/items/clinical_items.h"
#include "core/column_table/column_table_build.h"

namespace quelt::testing {

std::expected<ColumnTable, ParquetReadError> FakeFormatReaders::read_parquet_table(std::string_view,
                                                                                   bool) const {
  if (parquet_failure) return std::unexpected(*parquet_failure);
  return *parquet_table;
}

std::expected<std::vector<ColumnField>, ParquetReadError> FakeFormatReaders::admit_parquet_profile(
    std::string_view, bool) const {
  if (parquet_failure) return std::unexpected(*parquet_failure);
  return parquet_table->fields();
}

std::expected<std::shared_ptr<const ParquetScanState>, ParquetReadError>
FakeFormatReaders::scan_parquet_partitions(std::string_view, bool, std::uint64_t partition_rows,
                                           const PartitionSink& sink) const {
  if (parquet_failure) return std::unexpected(*parquet_failure);
  const std::uint64_t rows = parquet_table->rows();
  for (std::uint64_t first = 0; first < rows || first == 0; first += partition_rows) {
    const std::uint64_t end = std::min(rows, first + partition_rows);
    sink(*slice_column_table(*parquet_table, first, end), first);
    if (end == rows) break;
  }
  return std::make_shared<const ParquetScanState>();
}

std::expected<ColumnTable, ParquetReadError> FakeFormatReaders::decode_parquet_partition(
    const ParquetScanState&, std::string_view, std::uint64_t first_row,
    std::uint64_t end_row) const {
  if (partition_failure) return std::unexpected(*partition_failure);
  return *slice_column_table(*parquet_table, first_row, end_row);
}

std::expected<ColumnTable, OdmReadError> FakeFormatReaders::read_odm_clinical_items(
    std::string_view bytes) const {
  return quelt::read_odm_clinical_items(bytes);
}

}  // namespace quelt::testing
