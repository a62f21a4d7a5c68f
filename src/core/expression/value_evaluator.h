// The value evaluator: the numeric value of one node of a bound expression
// for the current row (an Int, a Float or Missing), or the failure that
// stopped it. Text, truth values and dates never come out of it; meeting one
// where a number is needed is a failure.
#pragma once

#include <cstddef>
#include <expected>
#include <span>

#include "core/expression/evaluation_context.h"
#include "core/numeric/arithmetic.h"

namespace quelt {

using ValueResult = std::expected<NumericValue, BoxedEvaluationFailure>;

// Evaluates `node` in `context`. Every failure is recorded at the node where
// it is detected, with that node's span.
ValueResult evaluate_value(EvaluationContext& context, NodeIndex node);

// A numeric derivation: the expression's root.
ValueResult evaluate_numeric_expression(const PreparedExpression& prepared, const RowAccess& row);

// The argument of the reduction at `position` in the expression's
// reductions, for one related row.
ValueResult evaluate_reduction_argument(const PreparedExpression& prepared, std::size_t position,
                                        const RowAccess& row);

// An aggregate's whole expression with its reduction results supplied, one
// per entry of the expression's reductions in their order.
ValueResult evaluate_with_reductions(const PreparedExpression& prepared, const RowAccess& row,
                                     std::span<const OwnedCell> reduction_results);

}  // namespace quelt
