// Public table columns filled from engine cells: the columns of a run's
// output (a frame of column buffers) and of tables assembled row by row
// (owned-cell rows), over a range of rows, so that a whole table and a
// streamed batch are filled alike.
//
// A column is filled in one pass. A buffer of the column's own kind is
// copied in bulk (values copied, presence words spliced, no words at all
// when every row of the range is present); other buffers and owned rows are
// read cell by cell. A missing cell becomes an absent row with the filler
// value (no bytes, 0, +0.0). A present cell of another kind than the
// column's type has no host form, so the fill refuses it rather than hand
// the host an absent row in its place.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "core/value/owned_cell.h"

namespace quelt {

class ColumnBuffer;

// A frame: one buffer per column and the frame's row count. An AllMissing
// buffer answers missing for every row; any other buffer holds the frame's
// rows.
struct FrameCells {
  std::span<const ColumnBuffer> buffers;
  std::uint64_t rows = 0;
};

// Rows of owned cells, each listing its cells in column order.
struct RowCells {
  std::span<const std::vector<OwnedCell>> rows;
};

// The cell at (row, column) has no value in a column of the asked type: a
// present cell of another kind, or a read outside the source.
struct UnfillableCell {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  friend bool operator==(const UnfillableCell&, const UnfillableCell&) = default;
};

// The name and type a filled column takes.
struct PublicColumnDescription {
  std::string name;
  ColumnType type = ColumnType::Str;
};

// Rows [start, end) of the source column (none when start is not below
// end), in the public form of `type`.
std::expected<PublicColumn, UnfillableCell> fill_column_from_cells(const FrameCells& source,
                                                                   std::uint64_t column,
                                                                   std::uint64_t start,
                                                                   std::uint64_t end,
                                                                   ColumnType type);
std::expected<PublicColumn, UnfillableCell> fill_column_from_cells(const RowCells& source,
                                                                   std::uint64_t column,
                                                                   std::uint64_t start,
                                                                   std::uint64_t end,
                                                                   ColumnType type);

// Walks the descriptions and the positions side by side, as many steps as
// the shorter list has, filling the column at each position with that
// description's type over [start, end); the names move into the pairs.
std::expected<std::vector<NamedPublicColumn>, UnfillableCell> fill_table_columns(
    const FrameCells& source, std::vector<PublicColumnDescription> descriptions,
    std::span<const std::uint64_t> positions, std::uint64_t start, std::uint64_t end);
std::expected<std::vector<NamedPublicColumn>, UnfillableCell> fill_table_columns(
    const RowCells& source, std::vector<PublicColumnDescription> descriptions,
    std::span<const std::uint64_t> positions, std::uint64_t start, std::uint64_t end);

// Days since 1970-01-01 of a calendar date; a date outside the calendar is
// the internal error "validated datetime".
std::int32_t public_date_days(const CalendarDate& date);

}  // namespace quelt
