/*
 * Infers, by a recursive walk over a bound expression, which value kinds a node can yield in a
 * given scope. The empty set stands for a value that is NULL; it spreads through arithmetic, which
 * is why it is tested ahead of the promotion rules. Calls and reductions go to helpers, and nested
 * expressions come back into the same walk. On top of this, the NULLIF calls whose only kind is
 * float are gathered and stored in a scope's own copy of the expression.
 */
#include "core/expression/numeric_kinds.h"

#include <cstdint>
#include <span>

#include "core/expression/bound_expression.h"
#include "core/expression/scalar_function.h"
#include "core/expression/type_scope.h"
#include "core/internal_error.h"
#include "core/value/value_kinds.h"

namespace quelt {

namespace {

constexpr ValueKinds kIntKind = ValueKinds::from_bits(ValueKinds::kInt);
constexpr ValueKinds kFloatKind = ValueKinds::from_bits(ValueKinds::kFloat);
constexpr ValueKinds kNumberKinds = ValueKinds::from_bits(ValueKinds::kInt | ValueKinds::kFloat);

// Empty when either side is; otherwise the arithmetic rule.
ValueKinds binary_numeric_kinds(ValueKinds left, ValueKinds right) {
  if (left.empty() || right.empty()) return ValueKinds();
  return arithmetic_result_kinds(left, right);
}

ValueKinds call_kinds(const BoundExpression& bound, const CallNode& call,
                      std::span<const ValueKinds> arguments) {
  // The function is found by the name's source text; an empty lookup equals none of the functions
  // tested below and falls to the last rule.
  const std::optional<ScalarFunction> function =
      lookup_scalar_function(source_slice(bound.tree, call.name.start, call.name.end));
  const auto argument = [&](std::size_t position) {
    QUELT_CHECK_LT(position, arguments.size(), "an admitted call has its arguments");
    return arguments[position];
  };
  if (function == ScalarFunction::Abs) return argument(0);
  if (function == ScalarFunction::Mod) return binary_numeric_kinds(argument(0), argument(1));
  if (function == ScalarFunction::NullIf) {
    const ValueKinds left = argument(0);
    const ValueKinds right = argument(1);
    // With NULL as the second argument the first comes back unchanged, so NULLIF(1, NULL) is
    // {int}. Otherwise the pair is promoted as in arithmetic: NULLIF(1, 2.5) is {float}, although
    // the value returned is the 1.
    if (right.empty()) return left;
    if (left.empty()) return ValueKinds();
    return arithmetic_result_kinds(left, right);
  }
  // The remaining functions yield a float even over ints, so SQRT(4) is {float}; a single NULL
  // argument makes the result empty.
  for (const ValueKinds kinds : arguments) {
    if (kinds.empty()) return ValueKinds();
  }
  return kFloatKind;
}

ValueKinds reduction_kinds(const BoundExpression& bound, NodeIndex node, const TypeScope& scope) {
  const AdmittedReduction& reduction = bound.reductions[find_admitted_reduction(bound, node)];
  // Keeps every kind when the argument is neither a column nor an expression.
  ValueKinds argument = ValueKinds::all();
  if (const auto* column = std::get_if<reduction_argument::Column>(&reduction.argument)) {
    // Not projected to numbers here, so Min, Max and Only over a text column keep the text kind.
    // Sum projects for itself below.
    argument = scope.name_kinds(column->name);
  } else if (std::holds_alternative<reduction_argument::Expression>(reduction.argument)) {
    argument = infer_numeric_kinds(bound, reduction.argument_node, scope);
  }
  switch (reduction.reducer) {
    case Reducer::Sum:
      return numeric_projection(argument);
    case Reducer::Count:
      return kIntKind;
    case Reducer::Min:
    case Reducer::Max:
    case Reducer::Only:
      return argument;
    case Reducer::StrJoin:
      return ValueKinds::from_bits(ValueKinds::kStr);
    case Reducer::Mean:
    case Reducer::Median:
    case Reducer::Q1:
    case Reducer::Q3:
    case Reducer::Quantile:
    case Reducer::StdDev:
    case Reducer::Variance:
    case Reducer::GeoMean:
      return kFloatKind;
  }
  internal_error("a reducer has result kinds");
}

}  // namespace

ValueKinds arithmetic_result_kinds(ValueKinds left, ValueKinds right) {
  const bool left_int = left.contains(kIntKind);
  const bool right_int = right.contains(kIntKind);
  std::uint8_t bits = 0;
  if (left_int && right_int) bits |= ValueKinds::kInt;
  // Both bits can be set: {int, float} with {int} gives {int, float}, {int} with {float} gives
  // {float}, and {str} with {int} gives {float} because one side lacks int.
  if (left.contains(kFloatKind) || right.contains(kFloatKind) || !left_int || !right_int) {
    bits |= ValueKinds::kFloat;
  }
  return ValueKinds::from_bits(bits);
}

ValueKinds numeric_projection(ValueKinds kinds) {
  // Must come before the intersection, which is also empty for a text-only set; without this test
  // NULL would widen to {int, float}.
  if (kinds.empty()) return kinds;
  const ValueKinds numeric = kinds & kNumberKinds;
  return numeric.empty() ? kNumberKinds : numeric;
}

ValueKinds infer_numeric_kinds(const BoundExpression& bound, NodeIndex node,
                               const TypeScope& scope) {
  const ExpressionTree& tree = bound.tree;
  // Groups and signs only replace `node` and loop, since neither changes the kinds; recursion is
  // left to nodes with operands of their own to combine.
  for (;;) {
    const ExpressionNode& current = tree.node(node);
    switch (current.kind()) {
      case ExpressionNodeKind::Number:
        return current.as<NumberNode>().is_float ? kFloatKind : kIntKind;
      case ExpressionNodeKind::Null:
        return ValueKinds();
      case ExpressionNodeKind::Identifier:
        return numeric_projection(scope.name_kinds(node_source_text(tree, node)));
      case ExpressionNodeKind::Group:
        node = current.as<GroupNode>().inner;
        continue;
      case ExpressionNodeKind::Sign:
        node = current.as<SignNode>().operand;
        continue;
      case ExpressionNodeKind::Arithmetic: {
        const auto& arithmetic = current.as<ArithmeticNode>();
        const ValueKinds left = infer_numeric_kinds(bound, arithmetic.left, scope);
        const ValueKinds right = infer_numeric_kinds(bound, arithmetic.right, scope);
        // Tested before the division rule so that NULL / 2 is empty rather than {float}. Division
        // of two ints is still a float: 4 / 2 is {float}.
        if (left.empty() || right.empty()) return ValueKinds();
        if (arithmetic.op == ExpressionArithmeticOperator::Divide) return kFloatKind;
        return arithmetic_result_kinds(left, right);
      }
      case ExpressionNodeKind::Call: {
        const auto& call = current.as<CallNode>();
        std::vector<ValueKinds> arguments;
        arguments.reserve(call.args.size());
        for (const NodeIndex argument : call.args) {
          arguments.push_back(infer_numeric_kinds(bound, argument, scope));
        }
        return call_kinds(bound, call, arguments);
      }
      case ExpressionNodeKind::Reduction:
        return reduction_kinds(bound, node, scope);
      default:
        return ValueKinds::all();
    }
  }
}

bool is_nullif_call(const BoundExpression& bound, NodeIndex node, const TypeScope& scope) {
  const auto* call = std::get_if<CallNode>(&bound.tree.node(node).payload);
  if (call == nullptr) return false;
  const std::optional<ScalarFunction> function =
      lookup_scalar_function(source_slice(bound.tree, call->name.start, call->name.end));
  // Equality, not containment: a call that may yield either {int, float} kind does not count, nor
  // does NULLIF(1, 2), which is {int}.
  return function == ScalarFunction::NullIf && infer_numeric_kinds(bound, node, scope) == kFloatKind;
}

std::vector<NodeIndex> collect_float_nullif_calls(const BoundExpression& bound,
                                                  const TypeScope& scope) {
  std::vector<NodeIndex> calls;
  // Scans the flat node list, so calls nested at any depth are found without a walk from the root.
  for (NodeIndex node = 0; node < bound.tree.nodes.size(); ++node) {
    if (is_nullif_call(bound, node, scope)) calls.push_back(node);
  }
  return calls;
}

BoundExpression copy_for_scope(const BoundExpression& bound, const TypeScope& scope) {
  BoundExpression copy = bound;
  // Replaces whatever list the source expression carried. The indices gathered from `bound` hold
  // for the copy too, because both have the same node list.
  copy.float_nullif_calls = collect_float_nullif_calls(bound, scope);
  return copy;
}

}  // namespace quelt
