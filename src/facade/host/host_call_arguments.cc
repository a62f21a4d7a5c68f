/*
 * Reads one cell from each bound column at a given row into a reusable list, checking column and
 * row before each read.
 */
#include "facade/host/host_call_arguments.h"

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/internal_error.h"

namespace quelt {

void gather_host_call_arguments(std::span<const ArgumentColumn> columns, std::uint64_t row,
                                std::vector<HostCallArgument>& out) {
  out.clear();
  for (const ArgumentColumn& column : columns) {
    QUELT_CHECK(column.cells != nullptr, "a host call argument has its column");
    // Tested per column: one with 5 rows admits rows 0 to 4.
    QUELT_CHECK_LT(row, column.cells->rows(), "a host call reads a row of its frame");
    const CellRef cell = read_column_cell(*column.cells, row);
    out.push_back(HostCallArgument{cell_kind(cell), cell, column.name});
  }
}

}  // namespace quelt
