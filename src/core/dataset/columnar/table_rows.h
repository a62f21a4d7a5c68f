// A decoded column table offered to the engine as a row source: its fields
// described by name and type, its cells read in place.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/dataset/columnar/frame_view.h"

namespace quelt {

class ColumnTable;

class TableRows final : public RowSource {
 public:
  // The table must outlive the view.
  explicit TableRows(const ColumnTable& table);

  std::span<const FieldDescriptor> fields() const override { return fields_; }
  std::uint64_t row_count() const override;
  std::expected<CellRef, OutOfBounds> read_cell(std::uint64_t row,
                                                std::uint64_t column) const override;

 private:
  const ColumnTable* table_;
  std::vector<FieldDescriptor> fields_;
};

}  // namespace quelt
