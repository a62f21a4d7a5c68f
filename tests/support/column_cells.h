// Test helpers for column buffers and frames: random cells of a chosen main
// kind, and the cells of a buffer read out as owned cells.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/value/owned_cell.h"

namespace quelt::testing {

// A cell that is missing about one time in four, of `main` kind mostly and of
// another kind about one time in `stray` (never when stray is 0). Texts are
// short, sometimes empty; floats are finite.
OwnedCell random_cell(std::mt19937_64& random, CellKind main, std::uint32_t stray);

// A present cell of the kind.
OwnedCell random_present_cell(std::mt19937_64& random, CellKind kind);

// Every row of the buffer, read with read_owned_cell.
std::vector<OwnedCell> buffer_cells(const ColumnBuffer& buffer);

// A buffer filled by per-cell pushes.
ColumnBuffer buffer_of(const std::vector<OwnedCell>& cells);

// A frame of the given columns (all of one length), every cell completed;
// row r has template 0, origin (2, r) and source row r.
Frame frame_of_cells(const std::vector<std::vector<OwnedCell>>& columns);

}  // namespace quelt::testing
