// A published dataset artifact read back for transport, and the plan that
// pairs each composed dataset with its artifact. Both artifact formats are
// held as a column table: a Parquet artifact as read, a CSV artifact typed
// by the output contract while it is read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "core/column_table/column_table.h"

namespace quelt {

// The headers and the row count are what the artifact declares of itself;
// the limits and the output contract are judged on them before any cell is
// read. A cell beyond the table's own columns or rows cannot be read.
class HeldArtifact {
 public:
  HeldArtifact(std::vector<ColumnField> headers, std::uint64_t row_count, ColumnTable cells);

  const std::vector<ColumnField>& headers() const noexcept { return headers_; }
  std::uint64_t row_count() const noexcept { return row_count_; }
  const ColumnTable& cells() const noexcept { return cells_; }

  // How many rows of the column can be read: the row count, cut to the
  // table's rows; 0 for a column the table does not have.
  std::uint64_t readable_rows(std::uint64_t column) const noexcept;
  // The table's column, or null when it has none at that position.
  const TableColumn* column(std::uint64_t column) const;

 private:
  std::vector<ColumnField> headers_;
  std::uint64_t row_count_ = 0;
  ColumnTable cells_;
};

// The table with its own fields as headers and its own row count.
HeldArtifact hold_column_table(ColumnTable table);

// The cell at (row, column), or the position that cannot be read.
std::expected<CellRef, OutOfBounds> read_held_cell(const HeldArtifact& artifact,
                                                   std::uint64_t row, std::uint64_t column);

// One entry per composed dataset, by position: none for a dataset that
// declares it has no data (it is not transported), otherwise its artifact
// once the artifact passed the transport check.
using TransportPlan = std::vector<std::optional<HeldArtifact>>;

}  // namespace quelt
