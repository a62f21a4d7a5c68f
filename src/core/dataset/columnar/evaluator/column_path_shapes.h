// Which expressions the column path evaluates: the shape of every node in
// its role, and the numbers of the cells it computes with.
#pragma once

#include <optional>
#include <variant>

#include "core/expression/expression_tree.h"
#include "core/expression/truth_evaluator.h"
#include "core/numeric/arithmetic.h"
#include "core/value/owned_cell.h"

namespace quelt {

// Where a node stands: answered as a truth value, compared as an operand of
// any kind, or computed as a number.
enum class ColumnNodeRole : std::uint8_t { Truth, Operand, Number };

inline bool is_literal_kind(ExpressionNodeKind kind) {
  return kind == ExpressionNodeKind::Number || kind == ExpressionNodeKind::String ||
         kind == ExpressionNodeKind::Temporal || kind == ExpressionNodeKind::Null;
}

// The number a cell holds; none for text, truth values and dates.
inline std::optional<NumericValue> column_number_of(const CellRef& cell) {
  switch (cell_kind(cell)) {
    case CellKind::Missing:
      return NumericValue(Missing{});
    case CellKind::Int:
      return NumericValue(std::get<std::int64_t>(cell));
    case CellKind::Float:
      return NumericValue(std::get<double>(cell));
    default:
      return std::nullopt;
  }
}

inline CellRef cell_of_numeric_value(const NumericValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (const auto* real = std::get_if<double>(&value)) return *real;
  return Missing{};
}

// Whether every node under `node` has a shape the column path evaluates in
// its role. A shape left out here is one whose row evaluation may fail on
// every row (an unknown name, a text literal where a number is needed) or
// that reaches functions, reductions, lists, ranges and patterns.
bool column_path_takes(const PreparedExpression& prepared, NodeIndex node, ColumnNodeRole role);

}  // namespace quelt
