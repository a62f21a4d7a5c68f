// The order of two scalar values, where they have one.
#pragma once

#include <compare>

#include "core/value/owned_cell.h"

namespace quelt {

// less, equivalent or greater; unordered when the pair has no order.
// - str with str: byte-wise over the UTF-8 bytes, a proper prefix first;
// - int with int, float with float: numeric order;
// - int with float (either side): exact, the int never rounded: a float at or
//   above 2^63 is above every int, one below -2^63 below every int; otherwise
//   the int is compared with the float truncated toward zero and, on a tie,
//   the float with the int converted to float;
// - date with date, datetime with datetime: by their fields, largest first;
// - every other pair is unordered: Missing with anything, bool with anything
//   (bool included), date with datetime, and values of different families.
std::partial_ordering compare_scalar_values(const CellRef& left, const CellRef& right);

// compare_scalar_values of the two cells, borrowed.
std::partial_ordering compare_owned_cells(const OwnedCell& left, const OwnedCell& right);

// Whether values of the two kinds have an order at all: str with str, the
// numbers (int and float in any mix), date with date, datetime with
// datetime. It is the rule compare_scalar_values applies to values that are
// not missing, for checks that know kinds but no values yet.
bool value_kinds_have_order(ValueKind left, ValueKind right);

}  // namespace quelt
