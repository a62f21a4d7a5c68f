// Whether one cell fails a column check that is decided cell by cell.
#pragma once

#include <cstdint>

#include "core/value/owned_cell.h"

namespace quelt {

struct ColumnCheck;

struct ColumnCheckCell {
  bool fails = false;
  std::uint64_t row = 0;
};

// The verdict on the cell at `row`, the row handed back unchanged. Only
// not_missing, mandatory, data type, allowed values, codelist, inventory,
// maximum length and range checks are decided here; any other check
// reaching it is a broken invariant. Allocates nothing.
ColumnCheckCell value_fails_column_check(const ColumnCheck& check, std::uint64_t row,
                                         const OwnedCell& cell);

}  // namespace quelt
