// What one evaluation of one row works in, and the record of its failures.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/expression/bound_expression.h"
#include "core/expression/evaluation_failure.h"
#include "core/expression/row_access.h"

namespace quelt {

// A bound expression made ready for the rows of one row source: the field
// of every identifier node is resolved once, here, so that each row is read
// by slot. Borrows the bound expression, which must outlive it.
class PreparedExpression {
 public:
  PreparedExpression(const BoundExpression& bound, const FieldResolver& fields);

  const BoundExpression& bound() const { return *bound_; }
  // The field of an identifier node; none when the source does not know it.
  std::optional<FieldSlot> field_slot(NodeIndex identifier) const;

 private:
  const BoundExpression* bound_;
  std::vector<std::optional<FieldSlot>> slots_;  // one per node
};

// The state of one evaluation of one row that does not depend on the row
// reader. The route stack starts empty and is back at its starting depth
// whenever an evaluation returns; everything else is only read.
struct EvaluationState {
  explicit EvaluationState(const PreparedExpression& prepared) : prepared(prepared) {}

  const BoundExpression& bound() const { return prepared.bound(); }

  std::vector<RouteStep> route;
  const PreparedExpression& prepared;
  // One result per entry of the expression's reductions, in their order;
  // empty except when an aggregate evaluates its whole expression.
  std::span<const OwnedCell> reduction_results;
  // Set only in that same evaluation: a field that is not a number is then
  // an aggregate operand failure.
  bool in_aggregate = false;
};

// The state of one evaluation with the reader of its rows, whose type the
// evaluators are instantiated for.
template <RowReader Row>
struct EvaluationContext : EvaluationState {
  EvaluationContext(const PreparedExpression& prepared, const Row& row)
      : EvaluationState(prepared), row(row) {}

  const Row& row;
};

// Pushes a route step for the life of the scope, so that the step is popped
// on every exit.
class RouteStepScope {
 public:
  RouteStepScope(EvaluationState& context, RouteStep step) : route_(context.route) {
    route_.push_back(step);
  }
  ~RouteStepScope() {
    if (!route_.empty()) route_.pop_back();
  }
  RouteStepScope(const RouteStepScope&) = delete;
  RouteStepScope& operator=(const RouteStepScope&) = delete;

 private:
  std::vector<RouteStep>& route_;
};

// Whether a field read answered a NaN float, which no operation may order
// or compute with.
inline bool reads_nan(const FieldRead& read) {
  const double* real = nullptr;
  if (const auto* borrowed = std::get_if<CellRef>(&read)) real = std::get_if<double>(borrowed);
  if (const auto* owned = std::get_if<OwnedCell>(&read)) real = std::get_if<double>(owned);
  return real != nullptr && std::isnan(*real);
}

// The value of a resolved field in the current row of the context's reader,
// as the evaluators see it: a NaN reads as Missing; everything else is the
// row's own answer.
template <RowReader Row>
FieldRead read_row_field(const EvaluationContext<Row>& context, FieldSlot slot) {
  FieldRead read = context.row.read_field(slot);
  if (reads_nan(read)) read = OwnedCell(Missing{});
  return read;
}

// Boxes a failure with copies of the expression's spec path and text and of
// the route stack as it stands.
BoxedEvaluationFailure record_evaluation_failure(const EvaluationState& context,
                                                 EvaluationCause cause,
                                                 std::optional<SourceSpan> span);

}  // namespace quelt
