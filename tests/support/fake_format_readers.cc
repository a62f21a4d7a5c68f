/*
 * Reads Parquet ranges and ODM XML through the engine's own readers, with a set partition_failure
 * answered in place of a range's decoding. In the other direction, parquet_file_of copies a column
 * table into rows and encodes them with the engine's Parquet writer.
 */
#include "support/fake_format_readers.h"

#include "adapters/odm_xml/items/clinical_items.h"
#include "adapters/parquet_artifact/parquet_artifact.h"
#include "core/column_table/column_table.h"
#include "core/column_table/column_table_build.h"

namespace quelt::testing {

std::expected<ColumnTable, ParquetReadError> FakeFormatReaders::decode_parquet_partition(
    const ParquetScanState& state, std::string_view bytes, std::uint64_t first_row,
    std::uint64_t end_row) const {
  if (partition_failure) return std::unexpected(*partition_failure);
  return SourceFormatReaders::decode_parquet_partition(state, bytes, first_row, end_row);
}

std::expected<ColumnTable, OdmReadError> FakeFormatReaders::read_odm_clinical_items(
    std::string_view bytes) const {
  return quelt::read_odm_clinical_items(bytes);
}

std::string parquet_file_of(const ColumnTable& table) {
  RowTable rows;
  for (const ColumnField& field : table.fields()) {
    rows.columns.push_back({field.name, static_cast<ColumnType>(static_cast<std::uint8_t>(field.kind))});
  }
  for (std::uint64_t row = 0; row < table.rows(); ++row) {
    std::vector<OwnedCell> cells;
    for (std::uint64_t column = 0; column < table.fields().size(); ++column) {
      // The read's result is dereferenced directly, as both indexes stay below the table's own
      // counts.
      cells.push_back(own_cell(*read_table_cell(table, row, column)));
    }
    rows.rows.push_back(std::move(cells));
  }
  // Selects each column once in table order, so three columns give 0, 1, 2.
  std::vector<std::uint64_t> selection;
  for (std::uint64_t column = 0; column < table.fields().size(); ++column) selection.push_back(column);
  return *write_parquet_rows(rows, selection);
}

}  // namespace quelt::testing
