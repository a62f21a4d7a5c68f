// A column put together in row order from pieces, each piece a buffer holding
// the cells of some of the rows; and two small buffer builders.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/large_blocks.h"

namespace quelt {

// The piece number of a row no piece has claimed.
inline constexpr std::uint32_t kNoColumnPiece = 4294967295u;

struct ColumnAssemblyEntry {
  std::uint32_t piece = kNoColumnPiece;
  std::uint32_t position = 0;  // the row's index within its piece
};

struct ColumnAssembly {
  LargeVector<ColumnAssemblyEntry> entries;  // one per row
  std::vector<ColumnBuffer> pieces;
};

ColumnAssembly new_column_assembly(std::uint64_t rows);
// Row rows[i] takes the piece's cell i; a later piece overrides an earlier
// claim on a row.
void add_column_piece(ColumnAssembly& assembly, std::span<const std::uint64_t> rows,
                      ColumnBuffer piece);
// One buffer of the assembly's rows, unclaimed rows missing: the buffer the
// cells pushed in row order would give. One piece covering every row in
// order is handed back as it is.
ColumnBuffer finish_column_assembly(ColumnAssembly assembly);
// The listed rows' cells in list order; rows may repeat.
ColumnBuffer gather_column_rows(const ColumnBuffer& buffer, std::span<const std::uint64_t> rows);
// n rows each holding the cell.
ColumnBuffer repeat_cell(const CellRef& cell, std::uint64_t n);

}  // namespace quelt
