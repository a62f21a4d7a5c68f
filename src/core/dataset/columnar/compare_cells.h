// The engine's one partial order of scalar values.
#pragma once

#include <compare>

#include "core/value/owned_cell.h"

namespace quelt {

// Texts by bytes (a proper prefix first); ints and floats exactly against
// each other; dates and date-times field by field. Missing, bools and pairs
// of unlike families are unordered.
std::partial_ordering compare_scalar_values(const CellRef& first, const CellRef& second);

// compare_scalar_values of the two cells borrowed.
std::partial_ordering compare_owned_cells(const OwnedCell& first, const OwnedCell& second);

}  // namespace quelt
