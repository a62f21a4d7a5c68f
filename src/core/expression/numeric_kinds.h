// Which numeric kinds a node of a bound expression can yield, in the scope
// that reads it, and the NULLIF calls whose value must be a float there.
#pragma once

#include <vector>

#include "core/expression/expression_tree.h"

namespace quelt {

struct BoundExpression;
class TypeScope;
class ValueKinds;

// The kinds of arithmetic over operands of kinds `left` and `right`, both
// non-empty; only their int and float bits decide: int when both hold int,
// float when either holds float or either lacks int.
ValueKinds arithmetic_result_kinds(ValueKinds left, ValueKinds right);

// The numeric part of a kind set: its int and float bits when it has any,
// the empty set for the empty set, {int, float} for any other set.
ValueKinds numeric_projection(ValueKinds kinds);

// The kinds of one node: numbers by their literal, NULL none, a name by the
// scope (as a numeric operand), signs and groups as their operand,
// arithmetic, calls and reductions by their rules; every kind (63) for text,
// temporal and truth literals, record stars and truth-valued nodes. Pure.
ValueKinds infer_numeric_kinds(const BoundExpression& bound, NodeIndex node,
                               const TypeScope& scope);

// Whether the node is a call of NULLIF whose kinds in the scope are exactly
// {float}.
bool is_nullif_call(const BoundExpression& bound, NodeIndex node, const TypeScope& scope);

// The ascending indices of the nodes for which is_nullif_call holds.
std::vector<NodeIndex> collect_float_nullif_calls(const BoundExpression& bound,
                                                  const TypeScope& scope);

// The copy of a bound expression that a scope admitting it keeps: a deep
// copy whose float NULLIF calls are those of that scope.
BoundExpression copy_for_scope(const BoundExpression& bound, const TypeScope& scope);

}  // namespace quelt
