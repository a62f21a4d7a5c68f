#include "core/expression/value_evaluator.h"

#include <algorithm>
#include <string>
#include <utility>

namespace quelt::value_evaluation {

namespace {

using ValueFailure = std::unexpected<BoxedEvaluationFailure>;

ValueFailure fail_value(const EvaluationState& context, EvaluationCause cause, NodeIndex node) {
  return ValueFailure(
      record_evaluation_failure(context, std::move(cause), context.bound().tree.node(node).span));
}

ValueResult computed(const EvaluationState& context, NumericResult result, NodeIndex node) {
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

}  // namespace

ValueResult literal_value(const EvaluationState& context, NodeIndex node) {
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

ValueResult unknown_field_value(const EvaluationState& context, NodeIndex node) {
  const std::string_view name = node_source_text(context.bound().tree, node);
  return fail_value(context, evaluation_cause::NumericUnknownField{std::string(name)}, node);
}

ValueResult field_value(const EvaluationState& context, NodeIndex node, FieldRead read) {
  const std::string_view name = node_source_text(context.bound().tree, node);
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

ValueResult reduction_value(const EvaluationState& context, NodeIndex node) {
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

ValueResult signed_value(const EvaluationState& context, NodeIndex node, const SignNode& sign,
                         const NumericValue& operand) {
  const SignMode mode = sign.negative ? SignMode::Negate : SignMode::Identity;
  return computed(context, apply_sign(mode, operand, context.bound().tree.source), node);
}

ValueResult arithmetic_value(const EvaluationState& context, NodeIndex node,
                             const ArithmeticNode& arithmetic, const NumericValue& left,
                             const NumericValue& right) {
  return computed(context,
                  arithmetic_result(apply_arithmetic(arithmetic_operator_of(arithmetic.op), left,
                                                     right, context.bound().tree.source)),
                  node);
}

ScalarFunction numeric_function(const EvaluationState& context, NodeIndex node) {
  const BoundExpression& bound = context.bound();
  QUELT_CHECK_LT(node, bound.functions.size(), "a call node inside the arena");
  const std::optional<ScalarFunction> function = bound.functions[node];
  QUELT_CHECK(function.has_value(), "an admitted function");
  if (*function == ScalarFunction::StrContains) {
    internal_error("internal error: entered unreachable code: a truth value is not a number");
  }
  return *function;
}

bool reads_argument_pair(ScalarFunction function) {
  return function == ScalarFunction::Power || function == ScalarFunction::Mod ||
         function == ScalarFunction::NullIf;
}

ValueResult apply_single_argument(const EvaluationState& context, NodeIndex node,
                                  ScalarFunction function, const NumericValue& value) {
  const std::string_view text = context.bound().tree.source;
  switch (function) {
    case ScalarFunction::Abs:
      return computed(context, apply_sign(SignMode::Absolute, value, text), node);
    case ScalarFunction::Ceil:
    case ScalarFunction::Floor:
    case ScalarFunction::Trunc: {
      const IntegralMode mode = function == ScalarFunction::Ceil    ? IntegralMode::Ceiling
                                : function == ScalarFunction::Floor ? IntegralMode::Floor
                                                                    : IntegralMode::Truncation;
      return integral_part(mode, value);
    }
    case ScalarFunction::Sqrt:
      return computed(context, square_root(value, text), node);
    case ScalarFunction::Exp:
    case ScalarFunction::Ln:
    case ScalarFunction::Log10:
    case ScalarFunction::NormCdf:
    case ScalarFunction::NormInv: {
      const auto math = static_cast<UnaryMathFunction>(
          static_cast<std::uint8_t>(function) - static_cast<std::uint8_t>(ScalarFunction::Exp));
      return computed(context, unary_math(math, value, text), node);
    }
    default:
      internal_error("a scalar function of one argument");
  }
}

ValueResult apply_argument_pair(const EvaluationState& context, NodeIndex node,
                                ScalarFunction function, const NumericValue& first,
                                const NumericValue& second) {
  const BoundExpression& bound = context.bound();
  const std::string_view text = bound.tree.source;
  switch (function) {
    case ScalarFunction::Power:
      return computed(context, power(first, second, text), node);
    case ScalarFunction::Mod:
      return computed(
          context,
          arithmetic_result(apply_arithmetic(ArithmeticOperator::Remainder, first, second, text)),
          node);
    case ScalarFunction::NullIf: {
      const NumericValue value = null_if(first, second);
      if (std::binary_search(bound.float_nullif_calls.begin(), bound.float_nullif_calls.end(),
                             node)) {
        return as_float_value(value);
      }
      return value;
    }
    default:
      internal_error("a scalar function of two arguments");
  }
}

}  // namespace quelt::value_evaluation
