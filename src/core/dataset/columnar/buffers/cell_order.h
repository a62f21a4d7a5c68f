// The one order of two cells of one completed column under an order term,
// used by every order_by of the engine.
#pragma once

#include <compare>
#include <cstdint>

#include "core/value/owned_cell.h"

namespace quelt {

struct CellOrder {
  bool descending = false;
  bool missing_first = false;
};

// A missing cell sorts before a present one when missing_first is set and
// after it otherwise, whatever the direction; two missing cells are equal.
// Present cells compare by value (false before true; texts by bytes, a
// shorter text before a longer one it begins; dates and date-times by their
// fields), reversed when descending. A NaN ("finite normalized values") and
// two present cells of different kinds ("completed columns have one admitted
// logical type") are broken invariants.
std::weak_ordering compare_cells_for_order(const CellRef& left, const CellRef& right,
                                           CellOrder order);

}  // namespace quelt
