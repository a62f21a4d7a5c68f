/*
 * Holds the part of numeric evaluation that does not depend on the row reader: recording failures
 * and applying scalar functions to arguments the header's templates have already evaluated.
 * Failures go through fail_value, which attaches the node's source span. For a call,
 * numeric_function gives the admitted function, reads_argument_pair decides how many arguments are
 * evaluated, and the matching apply function computes the result. A broken binder guarantee stops
 * at a check or internal_error instead of becoming an evaluation failure.
 */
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

}  // namespace

ValueResult arithmetic_value_failure(const EvaluationState& context, ArithmeticFailure failure,
                                     NodeIndex node) {
  return fail_value(context, evaluation_cause::Arithmetic{std::move(failure)}, node);
}

ValueResult literal_value_failure(const EvaluationState& context, NodeIndex node) {
  const BoundExpression& bound = context.bound();
  // Dereferenced below without a test: literal_value has already checked that the node is in range
  // and that its literal was decoded.
  const std::optional<OwnedCell>& literal = bound.literals[node];
  return fail_value(context,
                    evaluation_cause::NumericInputType{
                        value_kind_of(*literal), std::string(node_source_text(bound.tree, node))},
                    node);
}

ValueResult unknown_field_value(const EvaluationState& context, NodeIndex node) {
  const std::string_view name = node_source_text(context.bound().tree, node);
  return fail_value(context, evaluation_cause::NumericUnknownField{std::string(name)}, node);
}

ValueResult field_value_failure(const EvaluationState& context, NodeIndex node, FieldRead& read) {
  const std::string_view name = node_source_text(context.bound().tree, node);
  // The failure is moved out of read, which is why read is not const; the caller must not use it
  // afterwards.
  if (auto* failure = std::get_if<FieldReadFailure>(&read)) {
    return fail_value(context,
                      evaluation_cause::ReadFailure{std::move(*failure), std::string(name)}, node);
  }
  const ValueKind kind = std::holds_alternative<OwnedCell>(read)
                             ? value_kind_of(std::get<OwnedCell>(read))
                             : value_kind_of(std::get<CellRef>(read));
  // The same cell is reported under a different cause once reduction results are supplied, because
  // evaluate_with_reductions sets this flag. evaluate_reduction_argument does not set it, so it
  // does not by itself select the aggregate cause for a reduction's own argument.
  if (context.in_aggregate) {
    return fail_value(context, evaluation_cause::AggregateNumericOperand{kind, std::string(name)},
                      node);
  }
  return fail_value(context, evaluation_cause::NumericInputType{kind, std::string(name)}, node);
}

ValueResult reduction_value(const EvaluationState& context, NodeIndex node) {
  const BoundExpression& bound = context.bound();
  // One position indexes both bound.reductions and the supplied results, so results given in
  // another order would be read for the wrong reduction. The check below stops when too few were
  // supplied.
  const std::size_t position = find_admitted_reduction(bound, node);
  QUELT_CHECK_LT(position, context.reduction_results.size(), "a supplied reduction result");
  const OwnedCell& result = context.reduction_results[position];
  // A missing result passes as a Missing number; text, truth values and dates go on to the
  // failure.
  if (auto number = cell_number(result)) return *number;
  return fail_value(context,
                    evaluation_cause::AggregateNumericOperand{value_kind_of(result),
                                                              bound.reductions[position].text},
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

// Must agree with the switches of the two apply functions: a function sorted to the wrong side
// ends in their internal_error.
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
      // Returned directly rather than through computed, since this step yields a value and has no
      // arithmetic failure to record.
      return integral_part(mode, value);
    }
    case ScalarFunction::Sqrt:
      return computed(context, square_root(value, text), node);
    case ScalarFunction::Exp:
    case ScalarFunction::Ln:
    case ScalarFunction::Log10:
    case ScalarFunction::NormCdf:
    case ScalarFunction::NormInv: {
      // The distance from Exp is used as the UnaryMathFunction code, so Exp gives 0 and a function
      // declared two places after it gives 2. The five functions must keep the same order and
      // spacing in both enums; reordering one of them would silently compute a different function.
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
      // Uses the same apply_arithmetic and arithmetic_result steps as the operator nodes, so a
      // remainder failure is recorded at the call node in the same way.
      return computed(
          context,
          arithmetic_result(apply_arithmetic(ArithmeticOperator::Remainder, first, second, text)),
          node);
    case ScalarFunction::NullIf: {
      const NumericValue value = null_if(first, second);
      // The search needs float_nullif_calls in ascending node order; in an unsorted list a call
      // could be missed and its value returned without the conversion to float.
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
