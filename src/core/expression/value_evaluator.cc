#include "core/expression/value_evaluator.h"

#include <algorithm>
#include <utility>

#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {

namespace {

using ValueFailure = std::unexpected<BoxedEvaluationFailure>;

ValueFailure fail_value(const EvaluationContext& context, EvaluationCause cause, NodeIndex node) {
  return ValueFailure(
      record_evaluation_failure(context, std::move(cause), context.bound().tree.node(node).span));
}

ValueResult computed(const EvaluationContext& context, NumericResult result, NodeIndex node) {
  if (result) return *result;
  return fail_value(context, evaluation_cause::Arithmetic{std::move(result).error()}, node);
}

// The number a cell holds; none for text, truth values and dates.
template <typename Cell>
std::optional<NumericValue> number_of(const Cell& cell) {
  if (std::holds_alternative<Missing>(cell)) return NumericValue(Missing{});
  if (const auto* integer = std::get_if<std::int64_t>(&cell)) return NumericValue(*integer);
  if (const auto* real = std::get_if<double>(&cell)) return NumericValue(*real);
  return std::nullopt;
}

ValueResult evaluate_literal(EvaluationContext& context, NodeIndex node) {
  const BoundExpression& bound = context.bound();
  QUELT_CHECK_LT(node, bound.literals.size(), "a literal node inside the arena");
  const std::optional<OwnedCell>& literal = bound.literals[node];
  QUELT_CHECK(literal.has_value(), "a decoded literal");
  if (auto number = number_of(*literal)) return *number;
  return fail_value(context,
                    evaluation_cause::NumericInputType{
                        value_kind_of(*literal), std::string(node_source_text(bound.tree, node))},
                    node);
}

ValueResult evaluate_identifier(EvaluationContext& context, NodeIndex node) {
  const std::string_view name = node_source_text(context.bound().tree, node);
  const std::optional<FieldSlot> slot = context.prepared.field_slot(node);
  if (!slot)
    return fail_value(context, evaluation_cause::NumericUnknownField{std::string(name)}, node);
  FieldRead read = read_row_field(context, *slot);
  if (auto* failure = std::get_if<FieldReadFailure>(&read)) {
    return fail_value(context,
                      evaluation_cause::ReadFailure{std::move(*failure), std::string(name)}, node);
  }
  // A borrowed cell is judged where it lies: only its kind matters here.
  std::optional<NumericValue> number;
  ValueKind kind{};
  if (const auto* owned = std::get_if<OwnedCell>(&read)) {
    number = number_of(*owned);
    kind = value_kind_of(*owned);
  } else {
    const CellRef& borrowed = std::get<CellRef>(read);
    number = number_of(borrowed);
    kind = value_kind_of(borrowed);
  }
  if (number) return *number;
  if (context.in_aggregate) {
    return fail_value(context, evaluation_cause::AggregateNumericOperand{kind, std::string(name)},
                      node);
  }
  return fail_value(context, evaluation_cause::NumericInputType{kind, std::string(name)}, node);
}

ValueResult evaluate_reduction(EvaluationContext& context, NodeIndex node) {
  const BoundExpression& bound = context.bound();
  const std::size_t position = find_admitted_reduction(bound, node);
  QUELT_CHECK_LT(position, context.reduction_results.size(), "a supplied reduction result");
  const OwnedCell& result = context.reduction_results[position];
  if (auto number = number_of(result)) return *number;
  return fail_value(context,
                    evaluation_cause::AggregateNumericOperand{value_kind_of(result),
                                                              bound.reductions[position].text},
                    node);
}

ValueResult evaluate_step(EvaluationContext& context, RouteStep step, NodeIndex node) {
  RouteStepScope scope(context, step);
  return evaluate_value(context, node);
}

ValueResult evaluate_single_argument(EvaluationContext& context, const CallNode& call) {
  QUELT_CHECK_LE(1u, call.args.size(), "the arguments of an admitted function");
  return evaluate_step(context, RouteStep{RouteTag::Unary}, call.args[0]);
}

std::expected<std::pair<NumericValue, NumericValue>, BoxedEvaluationFailure> evaluate_pair(
    EvaluationContext& context, NodeIndex first, NodeIndex second) {
  QUELT_ASSIGN_OR_RETURN(NumericValue left,
                         evaluate_step(context, RouteStep{RouteTag::ValueLeft}, first));
  QUELT_ASSIGN_OR_RETURN(NumericValue right,
                         evaluate_step(context, RouteStep{RouteTag::ValueRight}, second));
  return std::pair{left, right};
}

std::expected<std::pair<NumericValue, NumericValue>, BoxedEvaluationFailure> evaluate_argument_pair(
    EvaluationContext& context, const CallNode& call) {
  QUELT_CHECK_LE(2u, call.args.size(), "the arguments of an admitted function");
  return evaluate_pair(context, call.args[0], call.args[1]);
}

ValueResult evaluate_call(EvaluationContext& context, NodeIndex node) {
  const BoundExpression& bound = context.bound();
  const auto& call = bound.tree.node(node).as<CallNode>();
  QUELT_CHECK_LT(node, bound.functions.size(), "a call node inside the arena");
  const std::optional<ScalarFunction> function = bound.functions[node];
  QUELT_CHECK(function.has_value(), "an admitted function");
  const std::string_view text = bound.tree.source;
  switch (*function) {
    case ScalarFunction::Abs: {
      QUELT_ASSIGN_OR_RETURN(NumericValue value, evaluate_single_argument(context, call));
      return computed(context, apply_sign(SignMode::Absolute, value, text), node);
    }
    case ScalarFunction::Ceil:
    case ScalarFunction::Floor:
    case ScalarFunction::Trunc: {
      QUELT_ASSIGN_OR_RETURN(NumericValue value, evaluate_single_argument(context, call));
      const IntegralMode mode = *function == ScalarFunction::Ceil    ? IntegralMode::Ceiling
                                : *function == ScalarFunction::Floor ? IntegralMode::Floor
                                                                     : IntegralMode::Truncation;
      return integral_part(mode, value);
    }
    case ScalarFunction::Sqrt: {
      QUELT_ASSIGN_OR_RETURN(NumericValue value, evaluate_single_argument(context, call));
      return computed(context, square_root(value, text), node);
    }
    case ScalarFunction::Power: {
      QUELT_ASSIGN_OR_RETURN(auto pair, evaluate_argument_pair(context, call));
      return computed(context, power(pair.first, pair.second, text), node);
    }
    case ScalarFunction::Exp:
    case ScalarFunction::Ln:
    case ScalarFunction::Log10:
    case ScalarFunction::NormCdf:
    case ScalarFunction::NormInv: {
      QUELT_ASSIGN_OR_RETURN(NumericValue value, evaluate_single_argument(context, call));
      const auto math = static_cast<UnaryMathFunction>(
          static_cast<std::uint8_t>(*function) - static_cast<std::uint8_t>(ScalarFunction::Exp));
      return computed(context, unary_math(math, value, text), node);
    }
    case ScalarFunction::Mod: {
      QUELT_ASSIGN_OR_RETURN(auto pair, evaluate_argument_pair(context, call));
      return computed(context,
                      arithmetic_result(apply_arithmetic(ArithmeticOperator::Remainder, pair.first,
                                                         pair.second, text)),
                      node);
    }
    case ScalarFunction::NullIf: {
      QUELT_ASSIGN_OR_RETURN(auto pair, evaluate_argument_pair(context, call));
      const NumericValue value = null_if(pair.first, pair.second);
      if (std::binary_search(bound.float_nullif_calls.begin(), bound.float_nullif_calls.end(),
                             node)) {
        return as_float_value(value);
      }
      return value;
    }
    case ScalarFunction::StrContains:
      internal_error("internal error: entered unreachable code: a truth value is not a number");
  }
  internal_error("a scalar function in range");
}

}  // namespace

ValueResult evaluate_value(EvaluationContext& context, NodeIndex node) {
  const ExpressionTree& tree = context.bound().tree;
  for (;;) {
    const ExpressionNode& current = tree.node(node);
    switch (current.kind()) {
      case ExpressionNodeKind::Number:
      case ExpressionNodeKind::String:
      case ExpressionNodeKind::Temporal:
      case ExpressionNodeKind::Null:
        return evaluate_literal(context, node);
      case ExpressionNodeKind::Identifier:
        return evaluate_identifier(context, node);
      case ExpressionNodeKind::Group:
        node = current.as<GroupNode>().inner;
        continue;
      case ExpressionNodeKind::Sign: {
        const auto& sign = current.as<SignNode>();
        QUELT_ASSIGN_OR_RETURN(NumericValue value,
                               evaluate_step(context, RouteStep{RouteTag::Unary}, sign.operand));
        const SignMode mode = sign.negative ? SignMode::Negate : SignMode::Identity;
        return computed(context, apply_sign(mode, value, tree.source), node);
      }
      case ExpressionNodeKind::Arithmetic: {
        const auto& arithmetic = current.as<ArithmeticNode>();
        QUELT_ASSIGN_OR_RETURN(auto pair,
                               evaluate_pair(context, arithmetic.left, arithmetic.right));
        return computed(context,
                        arithmetic_result(apply_arithmetic(arithmetic_operator_of(arithmetic.op),
                                                           pair.first, pair.second, tree.source)),
                        node);
      }
      case ExpressionNodeKind::Call:
        return evaluate_call(context, node);
      case ExpressionNodeKind::Reduction:
        return evaluate_reduction(context, node);
      default:
        internal_error(
            "internal error: entered unreachable code: the binder admits only numbers here");
    }
  }
}

ValueResult evaluate_numeric_expression(const PreparedExpression& prepared, const RowAccess& row) {
  EvaluationContext context(prepared, row);
  return evaluate_value(context, prepared.bound().tree.root);
}

ValueResult evaluate_reduction_argument(const PreparedExpression& prepared, std::size_t position,
                                        const RowAccess& row) {
  const BoundExpression& bound = prepared.bound();
  QUELT_CHECK_LT(position, bound.reductions.size(), "a reduction position");
  EvaluationContext context(prepared, row);
  return evaluate_value(context, bound.reductions[position].argument_node);
}

ValueResult evaluate_with_reductions(const PreparedExpression& prepared, const RowAccess& row,
                                     std::span<const OwnedCell> reduction_results) {
  EvaluationContext context(prepared, row);
  context.reduction_results = reduction_results;
  context.in_aggregate = true;
  return evaluate_value(context, prepared.bound().tree.root);
}

}  // namespace quelt
