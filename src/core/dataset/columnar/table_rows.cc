/*
 * Builds the field descriptors once, in the constructor, and passes every row count and cell read
 * on to the table through a kept pointer, so calls made later still depend on that table being
 * alive.
 */
#include "core/dataset/columnar/table_rows.h"

#include "core/column_table/column_table.h"

namespace quelt {

TableRows::TableRows(const ColumnTable& table) : table_(&table) {
  fields_.reserve(table.fields().size());
  // Column kinds and column types share their codes, str 0 to datetime 4.
  for (const ColumnField& field : table.fields()) {
    fields_.push_back(FieldDescriptor{field.name, static_cast<ColumnType>(field.kind)});
  }
}

std::uint64_t TableRows::row_count() const { return table_->rows(); }

std::expected<CellRef, OutOfBounds> TableRows::read_cell(std::uint64_t row,
                                                         std::uint64_t column) const {
  return read_table_cell(*table_, row, column);
}

}  // namespace quelt
