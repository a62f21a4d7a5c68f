// The value evaluator: the numeric value of one node of a bound expression
// for the current row (an Int, a Float or Missing), or the failure that
// stopped it. Text, truth values and dates never come out of it; meeting one
// where a number is needed is a failure.
//
// The evaluator is a template over the row reader: each reader type gets its
// own instance, whose field reads are direct calls of that reader. The walk
// over the nodes, the field reads and the steps that succeed live here; the
// failures and the functions' table are compiled once, in value_evaluator.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "core/expression/evaluation_context.h"
#include "core/expression/expression_tree.h"
#include "core/expression/numeric_functions.h"
#include "core/expression/scalar_function.h"
#include "core/internal_error.h"
#include "core/numeric/arithmetic.h"
#include "core/result.h"

namespace quelt {

using ValueResult = std::expected<NumericValue, BoxedEvaluationFailure>;

// The steps of the value evaluator.
namespace value_evaluation {

using ValuePair = std::expected<std::pair<NumericValue, NumericValue>, BoxedEvaluationFailure>;

// The number a cell holds; none for text, truth values and dates.
template <typename Cell>
std::optional<NumericValue> cell_number(const Cell& cell) {
  if (std::holds_alternative<Missing>(cell)) return NumericValue(Missing{});
  if (const auto* integer = std::get_if<std::int64_t>(&cell)) return NumericValue(*integer);
  if (const auto* real = std::get_if<double>(&cell)) return NumericValue(*real);
  return std::nullopt;
}

// The failures, recorded at `node` with its span. They are kept out of line,
// so that the paths that succeed stay small enough to inline.
ValueResult arithmetic_value_failure(const EvaluationState& context, ArithmeticFailure failure,
                                     NodeIndex node);
// A literal that is not a number.
ValueResult literal_value_failure(const EvaluationState& context, NodeIndex node);
// An identifier the row source does not know.
ValueResult unknown_field_value(const EvaluationState& context, NodeIndex node);
// A field read of identifier `node` that failed or answered no number.
ValueResult field_value_failure(const EvaluationState& context, NodeIndex node, FieldRead& read);

inline ValueResult computed(const EvaluationState& context, NumericResult result, NodeIndex node) {
  if (result) return *result;
  return arithmetic_value_failure(context, std::move(result).error(), node);
}

// A Number, String, Temporal or Null literal from the decoded-literal cache.
inline ValueResult literal_value(const EvaluationState& context, NodeIndex node) {
  const BoundExpression& bound = context.bound();
  QUELT_CHECK_LT(node, bound.literals.size(), "a literal node inside the arena");
  const std::optional<OwnedCell>& literal = bound.literals[node];
  QUELT_CHECK(literal.has_value(), "a decoded literal");
  if (auto number = cell_number(*literal)) return *number;
  return literal_value_failure(context, node);
}

// What a field read of identifier `node` answered, as a number. A borrowed
// cell is judged where it lies: only its kind matters here.
inline ValueResult field_value(const EvaluationState& context, NodeIndex node, FieldRead& read) {
  std::optional<NumericValue> number;
  if (const auto* borrowed = std::get_if<CellRef>(&read)) {
    number = cell_number(*borrowed);
  } else if (const auto* owned = std::get_if<OwnedCell>(&read)) {
    number = cell_number(*owned);
  }
  if (number) return *number;
  return field_value_failure(context, node, read);
}

// The supplied result of a reduction node.
ValueResult reduction_value(const EvaluationState& context, NodeIndex node);

// The function a call node was admitted as; STR_CONTAINS, which is a truth
// value, is a broken invariant here.
ScalarFunction numeric_function(const EvaluationState& context, NodeIndex node);
// Whether the function reads its first two arguments (otherwise its first).
bool reads_argument_pair(ScalarFunction function);
ValueResult apply_single_argument(const EvaluationState& context, NodeIndex node,
                                  ScalarFunction function, const NumericValue& value);
ValueResult apply_argument_pair(const EvaluationState& context, NodeIndex node,
                                ScalarFunction function, const NumericValue& first,
                                const NumericValue& second);

}  // namespace value_evaluation

// Evaluates `node` in `context`. Every failure is recorded at the node where
// it is detected, with that node's span.
template <RowReader Row>
ValueResult evaluate_value(EvaluationContext<Row>& context, NodeIndex node);

namespace value_evaluation {

template <RowReader Row>
ValueResult evaluate_identifier(EvaluationContext<Row>& context, NodeIndex node) {
  const std::optional<FieldSlot> slot = context.prepared.field_slot(node);
  if (!slot) return unknown_field_value(context, node);
  FieldRead read = read_row_field(context, *slot);
  return field_value(context, node, read);
}

template <RowReader Row>
ValueResult evaluate_step(EvaluationContext<Row>& context, RouteStep step, NodeIndex node) {
  RouteStepScope scope(context, step);
  return evaluate_value(context, node);
}

template <RowReader Row>
ValuePair evaluate_pair(EvaluationContext<Row>& context, NodeIndex first, NodeIndex second) {
  QUELT_ASSIGN_OR_RETURN(NumericValue left,
                         evaluate_step(context, RouteStep{RouteTag::ValueLeft}, first));
  QUELT_ASSIGN_OR_RETURN(NumericValue right,
                         evaluate_step(context, RouteStep{RouteTag::ValueRight}, second));
  return std::pair{left, right};
}

template <RowReader Row>
ValueResult evaluate_call(EvaluationContext<Row>& context, NodeIndex node) {
  const auto& call = context.bound().tree.node(node).template as<CallNode>();
  const ScalarFunction function = numeric_function(context, node);
  if (reads_argument_pair(function)) {
    QUELT_CHECK_LE(2u, call.args.size(), "the arguments of an admitted function");
    QUELT_ASSIGN_OR_RETURN(auto pair, evaluate_pair(context, call.args[0], call.args[1]));
    return apply_argument_pair(context, node, function, pair.first, pair.second);
  }
  QUELT_CHECK_LE(1u, call.args.size(), "the arguments of an admitted function");
  QUELT_ASSIGN_OR_RETURN(NumericValue value,
                         evaluate_step(context, RouteStep{RouteTag::Unary}, call.args[0]));
  return apply_single_argument(context, node, function, value);
}

}  // namespace value_evaluation

template <RowReader Row>
ValueResult evaluate_value(EvaluationContext<Row>& context, NodeIndex node) {
  const ExpressionTree& tree = context.bound().tree;
  for (;;) {
    const ExpressionNode& current = tree.node(node);
    switch (current.kind()) {
      case ExpressionNodeKind::Number:
      case ExpressionNodeKind::String:
      case ExpressionNodeKind::Temporal:
      case ExpressionNodeKind::Null:
        return value_evaluation::literal_value(context, node);
      case ExpressionNodeKind::Identifier:
        return value_evaluation::evaluate_identifier(context, node);
      case ExpressionNodeKind::Group:
        node = current.as<GroupNode>().inner;
        continue;
      case ExpressionNodeKind::Sign: {
        const auto& sign = current.as<SignNode>();
        QUELT_ASSIGN_OR_RETURN(
            NumericValue value,
            value_evaluation::evaluate_step(context, RouteStep{RouteTag::Unary}, sign.operand));
        const SignMode mode = sign.negative ? SignMode::Negate : SignMode::Identity;
        return value_evaluation::computed(context, apply_sign(mode, value, tree.source), node);
      }
      case ExpressionNodeKind::Arithmetic: {
        const auto& arithmetic = current.as<ArithmeticNode>();
        QUELT_ASSIGN_OR_RETURN(
            auto pair, value_evaluation::evaluate_pair(context, arithmetic.left, arithmetic.right));
        return value_evaluation::computed(
            context,
            arithmetic_result(apply_arithmetic(arithmetic_operator_of(arithmetic.op), pair.first,
                                               pair.second, tree.source)),
            node);
      }
      case ExpressionNodeKind::Call:
        return value_evaluation::evaluate_call(context, node);
      case ExpressionNodeKind::Reduction:
        return value_evaluation::reduction_value(context, node);
      default:
        internal_error(
            "internal error: entered unreachable code: the binder admits only numbers here");
    }
  }
}

// A numeric derivation: the expression's root.
template <RowReader Row>
ValueResult evaluate_numeric_expression(const PreparedExpression& prepared, const Row& row) {
  EvaluationContext context(prepared, row);
  return evaluate_value(context, prepared.bound().tree.root);
}

// The argument of the reduction at `position` in the expression's
// reductions, for one related row.
template <RowReader Row>
ValueResult evaluate_reduction_argument(const PreparedExpression& prepared, std::size_t position,
                                        const Row& row) {
  const BoundExpression& bound = prepared.bound();
  QUELT_CHECK_LT(position, bound.reductions.size(), "a reduction position");
  EvaluationContext context(prepared, row);
  return evaluate_value(context, bound.reductions[position].argument_node);
}

// An aggregate's whole expression with its reduction results supplied, one
// per entry of the expression's reductions in their order.
template <RowReader Row>
ValueResult evaluate_with_reductions(const PreparedExpression& prepared, const Row& row,
                                     std::span<const OwnedCell> reduction_results) {
  EvaluationContext context(prepared, row);
  context.reduction_results = reduction_results;
  context.in_aggregate = true;
  return evaluate_value(context, prepared.bound().tree.root);
}

}  // namespace quelt
