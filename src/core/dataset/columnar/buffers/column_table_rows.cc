/*
 * Presents a column table through the row-source interface. The field list is built once at
 * construction, while row counts, columns and cells are fetched from the table on each call. The
 * owning form shares the table's ownership and forwards every read to a borrowing reader over that
 * same table.
 */
#include "core/dataset/columnar/buffers/column_table_rows.h"

#include <utility>

#include "core/column_table/column_table.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

const ColumnTable& owned_rows_table(const std::shared_ptr<const ColumnTable>& table) {
  QUELT_CHECK(table != nullptr, "owned rows hold a table");
  return *table;
}

}  // namespace

std::vector<FieldDescriptor> column_table_field_descriptors(const ColumnTable& table) {
  std::vector<FieldDescriptor> fields;
  fields.reserve(table.fields().size());
  // Column kinds and column types share their codes (Str 0 to DateTime 4).
  for (const ColumnField& field : table.fields()) {
    fields.push_back(FieldDescriptor{field.name, static_cast<ColumnType>(field.kind)});
  }
  return fields;
}

ColumnTableRows::ColumnTableRows(const ColumnTable& table)
    : table_(&table), fields_(column_table_field_descriptors(table)) {}

std::uint64_t ColumnTableRows::row_count() const { return table_->rows(); }

// With three fields, column 2 gives a pointer and column 3 gives null.
const TableColumn* ColumnTableRows::table_column(std::uint64_t column) const {
  if (column >= table_->fields().size()) return nullptr;
  return &table_->column(column);
}

std::expected<CellRef, OutOfBounds> ColumnTableRows::read_cell(std::uint64_t row,
                                                               std::uint64_t column) const {
  return read_table_cell(*table_, row, column);
}

// Members initialize in declaration order, so table_ already holds the moved pointer when rows_
// borrows from it.
OwnedTableRows::OwnedTableRows(std::shared_ptr<const ColumnTable> table)
    : table_(std::move(table)), rows_(owned_rows_table(table_)) {}

}  // namespace quelt
