/*
 * Keeps a column table with the headers and row count declared for it, and bounds reads by both
 * the declared count and the table.
 */
#include "core/submission_transport/held_artifact.h"

#include <algorithm>
#include <utility>

namespace quelt {

HeldArtifact::HeldArtifact(std::vector<ColumnField> headers, std::uint64_t row_count,
                           ColumnTable cells)
    : headers_(std::move(headers)), row_count_(row_count), cells_(std::move(cells)) {}

std::uint64_t HeldArtifact::readable_rows(std::uint64_t column) const noexcept {
  if (column >= cells_.fields().size()) return 0;
  // With 10 declared rows and 8 in the table, 8 are readable.
  return std::min(row_count_, cells_.rows());
}

const TableColumn* HeldArtifact::column(std::uint64_t column) const {
  if (column >= cells_.fields().size()) return nullptr;
  return &cells_.column(column);
}

HeldArtifact hold_column_table(ColumnTable table) {
  // Fields and row count are taken before the table is moved from.
  std::vector<ColumnField> headers = table.fields();
  const std::uint64_t rows = table.rows();
  return HeldArtifact(std::move(headers), rows, std::move(table));
}

std::expected<CellRef, OutOfBounds> read_held_cell(const HeldArtifact& artifact,
                                                   std::uint64_t row, std::uint64_t column) {
  // A column the table lacks has 0 readable rows, so this one test covers both bounds.
  if (row >= artifact.readable_rows(column)) return std::unexpected(OutOfBounds{row, column});
  return read_table_cell(artifact.cells(), row, column);
}

}  // namespace quelt
