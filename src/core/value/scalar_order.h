// The one order of two scalar values that the whole engine uses: relations,
// joins, aggregates, windows, sorted reductions, cut mappings and checks.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/value/owned_cell.h"

namespace quelt {

// Why two values have no order.
enum class ScalarOrderError : std::uint8_t {
  MissingOperand,     // either value is Missing
  IncompatibleTypes,  // the two kinds have no common order
};
// "MissingOperand" or "IncompatibleTypes".
std::string_view scalar_order_error_text(ScalarOrderError error);

using ScalarOrder = std::expected<std::weak_ordering, ScalarOrderError>;

// - a Missing side: MissingOperand, whatever the other side is;
// - str with str: byte-wise over the UTF-8 bytes, a proper prefix first;
// - int with int, float with float: numeric order (0.0 equals -0.0);
// - int with float (either side): exact, the int never rounded: a float at or
//   above 2^63 is above every int, one below -2^63 below every int; otherwise
//   the int is compared with the float truncated toward zero and, on a tie,
//   the float with the int converted to float;
// - date with date, datetime with datetime: by their fields, largest first;
// - every other pair is IncompatibleTypes: bool with anything (bool
//   included), date with datetime, and values of different families.
// A NaN float is a broken invariant: cells hold finite floats only.
ScalarOrder compare_scalar_values(const CellRef& left, const CellRef& right);

// compare_scalar_values of the two cells, borrowed.
ScalarOrder compare_owned_cells(const OwnedCell& left, const OwnedCell& right);

// Whether the order is known and equal.
inline bool scalar_order_equal(const ScalarOrder& order) { return order && *order == 0; }

// Whether values of the two kinds have an order at all: str with str, the
// numbers (int and float in any mix), date with date, datetime with
// datetime. It is the rule compare_scalar_values applies to values that are
// not missing, for checks that know kinds but no values yet.
bool value_kinds_have_order(ValueKind left, ValueKind right);

}  // namespace quelt
