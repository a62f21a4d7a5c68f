// The tables an output artifact is written from, and how the writers read
// them.
//
// A run's output table keeps its cells in column buffers; a report's tables
// are small and held row by row. Both are written through a selection: the
// positions of the columns to write, in output order.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/value/out_of_bounds.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct OutputColumn {
  std::string name;
  ColumnType type = ColumnType::Str;
};

// One buffer per column, in the order of `columns`.
struct OutputTable {
  std::vector<OutputColumn> columns;
  std::vector<ColumnBuffer> buffers;
  std::uint64_t rows = 0;
};

// Each row lists its cells in column order.
struct RowTable {
  std::vector<OutputColumn> columns;
  std::vector<std::vector<OwnedCell>> rows;
};

// The selection is empty, names a position outside the columns or (where
// repeats are refused) names one position twice.
struct InvalidSelection {
  friend bool operator==(const InvalidSelection&, const InvalidSelection&) = default;
};

// A cell that the artifact cannot represent: a Bool anywhere, or a float
// that is not finite where a writer asks for finite floats.
struct UnsupportedCell {
  friend bool operator==(const UnsupportedCell&, const UnsupportedCell&) = default;
};

bool valid_output_selection(std::span<const std::uint64_t> selection, std::uint64_t column_count,
                            bool allow_repeats);

// The cell at (row, column); a read outside the table, or outside the rows
// a column holds, is OutOfBounds with the position asked.
std::expected<CellRef, OutOfBounds> read_output_cell(const OutputTable& table, std::uint64_t row,
                                                     std::uint64_t column);
std::expected<CellRef, OutOfBounds> read_row_table_cell(const RowTable& table, std::uint64_t row,
                                                        std::uint64_t column);

// Once `rows_written` of `rows_total` rows are written, reserves room for
// the rest at the same bytes per row (within the output byte budget), so
// that a large output grows once instead of by repeated doubling. Only a
// hint: a reservation that cannot be had is left out.
void reserve_for_remaining_rows(std::string& out, std::uint64_t rows_written,
                                std::uint64_t rows_total);

// Moves the output into a buffer of room for at least `capacity` bytes
// (throws std::bad_alloc or std::length_error as a string does). A large
// buffer is offered to the system for huge pages before it is first
// touched: writing an output of hundreds of megabytes into fresh memory
// otherwise costs a page fault every 4 KiB.
void grow_output_buffer(std::string& out, std::size_t capacity);

}  // namespace quelt
