// A decoded input table read as the row source of a plan run.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "core/dataset/columnar/buffers/frame_view.h"

namespace quelt {

class ColumnTable;

// Borrows the table, which outlives the rows; the field types are the
// table's column kinds.
class ColumnTableRows final : public RowSource {
 public:
  explicit ColumnTableRows(const ColumnTable& table);
  std::span<const FieldDescriptor> fields() const override { return fields_; }
  std::uint64_t row_count() const override;
  std::expected<CellRef, OutOfBounds> read_cell(std::uint64_t row,
                                                std::uint64_t column) const override;
  // The table itself, for readers that take whole columns.
  const ColumnTable& table() const { return *table_; }
  const TableColumn* table_column(std::uint64_t column) const override;

 private:
  const ColumnTable* table_;
  std::vector<FieldDescriptor> fields_;
};

// The same rows holding their table, for a table decoded for one partition.
class OwnedTableRows final : public RowSource {
 public:
  explicit OwnedTableRows(std::shared_ptr<const ColumnTable> table);
  std::span<const FieldDescriptor> fields() const override { return rows_.fields(); }
  std::uint64_t row_count() const override { return rows_.row_count(); }
  std::expected<CellRef, OutOfBounds> read_cell(std::uint64_t row,
                                                std::uint64_t column) const override {
    return rows_.read_cell(row, column);
  }
  const ColumnTable& table() const { return rows_.table(); }
  const TableColumn* table_column(std::uint64_t column) const override {
    return rows_.table_column(column);
  }

 private:
  std::shared_ptr<const ColumnTable> table_;
  ColumnTableRows rows_;
};

// The field list a table offers a plan run.
std::vector<FieldDescriptor> column_table_field_descriptors(const ColumnTable& table);

}  // namespace quelt
