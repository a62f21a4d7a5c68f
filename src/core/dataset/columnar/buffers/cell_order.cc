/*
 * Missing cells are settled first, so the direction of the order term does not touch them. Two
 * present cells are then compared by value, and only that result is reversed for a descending
 * term.
 */
#include "core/dataset/columnar/buffers/cell_order.h"


#include "core/internal_error.h"
#include "core/value/scalar_order.h"

namespace quelt {
namespace {

std::weak_ordering order_present_cells(const CellRef& left, const CellRef& right) {
  if (left.index() != right.index()) {
    internal_error("completed columns have one admitted logical type");
  }
  if (const bool* flag = std::get_if<bool>(&left)) {
    return std::weak_order(*flag, std::get<bool>(right));
  }
  const ScalarOrder order = compare_scalar_values(left, right);
  if (!order) internal_error("finite normalized values");
  return *order;
}

}  // namespace

std::weak_ordering compare_cells_for_order(const CellRef& left, const CellRef& right,
                                           CellOrder order) {
  const bool left_missing = std::holds_alternative<Missing>(left);
  const bool right_missing = std::holds_alternative<Missing>(right);
  if (left_missing || right_missing) {
    if (left_missing && right_missing) return std::weak_ordering::equivalent;
    // With left missing and missing_first false the test is false and left sorts after; with right
    // missing instead it is true and left sorts before.
    const bool left_first = left_missing == order.missing_first;
    return left_first ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  const std::weak_ordering result = order_present_cells(left, right);
  return order.descending ? 0 <=> result : result;
}

}  // namespace quelt
