// The value evaluator: the numeric value of one node of a bound expression
// for the current row (an Int, a Float or Missing), or the failure that
// stopped it. Text, truth values and dates never come out of it; meeting one
// where a number is needed is a failure.
//
// The evaluator is a template over the row reader: each reader type gets its
// own instance, whose field reads are direct calls of that reader. Only the
// walk over the nodes and the field reads live here; everything that does
// not read the row is compiled once, in value_evaluator.cc.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/expression/evaluation_context.h"
#include "core/expression/expression_tree.h"
#include "core/expression/scalar_function.h"
#include "core/internal_error.h"
#include "core/numeric/arithmetic.h"
#include "core/result.h"

namespace quelt {

using ValueResult = std::expected<NumericValue, BoxedEvaluationFailure>;

// The parts of the value evaluator that do not depend on the row reader.
namespace value_evaluation {

using ValuePair = std::expected<std::pair<NumericValue, NumericValue>, BoxedEvaluationFailure>;

// A number, Missing or Null literal from the decoded-literal cache.
ValueResult literal_value(const EvaluationState& context, NodeIndex node);
// An identifier the row source does not know.
ValueResult unknown_field_value(const EvaluationState& context, NodeIndex node);
// What a field read of identifier `node` answered, as a number.
ValueResult field_value(const EvaluationState& context, NodeIndex node, FieldRead read);
// The supplied result of a reduction node.
ValueResult reduction_value(const EvaluationState& context, NodeIndex node);
ValueResult signed_value(const EvaluationState& context, NodeIndex node, const SignNode& sign,
                         const NumericValue& operand);
ValueResult arithmetic_value(const EvaluationState& context, NodeIndex node,
                             const ArithmeticNode& arithmetic, const NumericValue& left,
                             const NumericValue& right);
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
  return field_value(context, node, read_row_field(context, *slot));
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
        return value_evaluation::signed_value(context, node, sign, value);
      }
      case ExpressionNodeKind::Arithmetic: {
        const auto& arithmetic = current.as<ArithmeticNode>();
        QUELT_ASSIGN_OR_RETURN(
            auto pair, value_evaluation::evaluate_pair(context, arithmetic.left, arithmetic.right));
        return value_evaluation::arithmetic_value(context, node, arithmetic, pair.first,
                                                  pair.second);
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
