/*
 * Makes random cells from the caller's engine and carries owned cells into and out of column
 * buffers and frames. Cells are pushed one by one into a buffer, and a frame takes one such buffer
 * per column once its rows exist.
 */
#include "support/column_cells.h"

#include <string>

namespace quelt::testing {

// The narrow draw from 0 to 5 makes repeated values frequent. Integers run from -2 to 3, floats
// from -1.0 to 1.5 in steps of a half, which a double holds exactly, and texts have up to five
// letters from a to f.
OwnedCell random_present_cell(std::mt19937_64& random, CellKind kind) {
  std::uniform_int_distribution<int> small(0, 5);
  switch (kind) {
    case CellKind::Str: {
      std::string text;
      const int length = small(random);
      for (int i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + small(random)));
      return text;
    }
    case CellKind::Int:
      return std::int64_t{small(random)} - 2;
    case CellKind::Float:
      return static_cast<double>(small(random)) / 2.0 - 1.0;
    case CellKind::Bool:
      return small(random) % 2 == 0;
    case CellKind::Date:
      return CalendarDate{static_cast<std::uint16_t>(2000 + small(random)), 1,
                          static_cast<std::uint8_t>(1 + small(random))};
    case CellKind::DateTime:
      return DateTime{CalendarDate{2020, 2, 29}, static_cast<std::uint8_t>(small(random)), 0, 0};
    case CellKind::Missing:
      break;
  }
  return Missing{};
}

OwnedCell random_cell(std::mt19937_64& random, CellKind main, std::uint32_t stray) {
  std::uniform_int_distribution<std::uint32_t> pick(0, 1000);
  if (pick(random) % 4 == 0) return Missing{};
  CellKind kind = main;
  // Testing stray for zero first avoids a remainder by zero and also skips the draw. The kind
  // drawn below may be main again, so real strays can be rarer than one in stray.
  if (stray != 0 && pick(random) % stray == 0) {
    kind = static_cast<CellKind>(1 + pick(random) % 6);
  }
  return random_present_cell(random, kind);
}

std::vector<OwnedCell> buffer_cells(const ColumnBuffer& buffer) {
  std::vector<OwnedCell> cells;
  for (std::uint64_t row = 0; row < buffer.rows(); ++row) {
    cells.push_back(read_owned_cell(buffer, row));
  }
  return cells;
}

ColumnBuffer buffer_of(const std::vector<OwnedCell>& cells) {
  ColumnBuffer buffer;
  for (const OwnedCell& cell : cells) push_column_cell(buffer, borrow_cell(cell));
  return buffer;
}

Frame frame_of_cells(const std::vector<std::vector<OwnedCell>>& columns) {
  Frame frame = new_frame_builder(columns.size());
  // The first column sets the row count for the whole frame, which is why the columns must be of
  // equal length.
  const std::uint64_t rows = columns.empty() ? 0 : columns[0].size();
  std::vector<std::uint64_t> all;
  // Rows are appended before any cells are stored, and their numbers are gathered because the
  // store below addresses rows by them: three rows give 0, 1, 2.
  for (std::uint64_t row = 0; row < rows; ++row) {
    const std::uint64_t source[1] = {row};
    append_builder_row(frame, 0, RowOriginKind::BuiltRow, row, source);
    all.push_back(row);
  }
  for (std::uint64_t column = 0; column < columns.size(); ++column) {
    store_column_rows(frame, all, column, buffer_of(columns[column]));
  }
  return frame;
}

}  // namespace quelt::testing
