// The truth evaluator: a filter, condition, predicate or assertion answered
// for one row with three-valued logic, or the failure that stopped it.
//
// Both sides of AND and OR are always evaluated, left first: a failure on
// either side fails the whole expression even when the other side decides
// it. Failures recorded here carry the operand route and no source span.
#pragma once

#include <expected>

#include "core/expression/evaluation_context.h"
#include "core/expression/expression_tree.h"
#include "core/expression/truth_value.h"

namespace quelt {

using TruthResult = std::expected<TruthValue, BoxedEvaluationFailure>;

// Evaluates the truth-valued node `node` in `context`.
TruthResult evaluate_truth_value(EvaluationContext& context, NodeIndex node);

// Answers the expression's root for the current row of `row`.
TruthResult evaluate_truth_expression(const PreparedExpression& prepared, const RowAccess& row);

// The operator applied to the order of two operands: MISSING when either is
// Missing, otherwise TRUE or FALSE; the kinds of both when they have no
// order (bool with anything, date with datetime, text with a number, ...).
std::expected<TruthValue, evaluation_cause::PredicateIncompatiblePair> compare_operands(
    ComparisonOperator op, const CellRef& left, const CellRef& right);

}  // namespace quelt
