// The truth evaluator: a filter, condition, predicate or assertion answered
// for one row with three-valued logic, or the failure that stopped it.
//
// Both sides of AND and OR are always evaluated, left first: a failure on
// either side fails the whole expression even when the other side decides
// it. Failures recorded here carry the operand route and no source span.
//
// As the value evaluator, it is a template over the row reader, so that the
// field reads of each instance are direct calls of its reader; the failures,
// LIKE matching and STR_CONTAINS are compiled once, in truth_evaluator.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <variant>

#include "core/expression/evaluation_context.h"
#include "core/expression/expression_tree.h"
#include "core/expression/truth_value.h"
#include "core/expression/value_evaluator.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {

using TruthResult = std::expected<TruthValue, BoxedEvaluationFailure>;

// The operator applied to the order of two operands: MISSING when either is
// Missing, otherwise TRUE or FALSE; the kinds of both when they have no
// order (bool with anything, date with datetime, text with a number, ...).
std::expected<TruthValue, evaluation_cause::PredicateIncompatiblePair> compare_operands(
    ComparisonOperator op, const CellRef& left, const CellRef& right);

// The steps of the truth evaluator.
namespace truth_evaluation {

// An operand's value: owned when it was computed or handed over by the
// reader, borrowed when it lies in the literal cache or in the row (both
// outlive the evaluation), so that no text is copied to be compared.
class Operand {
 public:
  explicit Operand(OwnedCell owned) : owned_(std::move(owned)) {}
  explicit Operand(CellRef borrowed) : borrowed_(borrowed) {}

  CellRef cell() const { return borrowed_ ? *borrowed_ : borrow_cell(owned_); }

 private:
  OwnedCell owned_;
  std::optional<CellRef> borrowed_;
};

using OperandResult = std::expected<Operand, BoxedEvaluationFailure>;

// The failures, kept out of line so that the paths that succeed stay small
// enough to inline.
OperandResult unknown_field_operand(const EvaluationState& context, NodeIndex node);
// A field read of identifier `node` that failed.
OperandResult field_read_failure(const EvaluationState& context, NodeIndex node, FieldRead& read);
TruthResult incompatible_operands(const EvaluationState& context,
                                  evaluation_cause::PredicateIncompatiblePair cause);

// A Number, String, Temporal or Null literal, borrowed from the cache.
inline Operand literal_operand(const EvaluationState& context, NodeIndex node) {
  const BoundExpression& bound = context.bound();
  QUELT_CHECK_LT(node, bound.literals.size(), "a literal node inside the arena");
  const std::optional<OwnedCell>& literal = bound.literals[node];
  QUELT_CHECK(literal.has_value(), "a decoded literal");
  return Operand(borrow_cell(*literal));
}

// What a field read of identifier `node` answered.
inline OperandResult field_operand(const EvaluationState& context, NodeIndex node,
                                   FieldRead& read) {
  if (const auto* borrowed = std::get_if<CellRef>(&read)) return Operand(*borrowed);
  if (auto* owned = std::get_if<OwnedCell>(&read)) return Operand(std::move(*owned));
  return field_read_failure(context, node, read);
}

inline Operand number_operand(const NumericValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return Operand(OwnedCell(*integer));
  if (const auto* real = std::get_if<double>(&value)) return Operand(OwnedCell(*real));
  return Operand(OwnedCell(Missing{}));
}

// The comparison of two operands, its failure recorded.
inline TruthResult operand_comparison(const EvaluationState& context, ComparisonOperator op,
                                      const Operand& left, const Operand& right) {
  auto answer = compare_operands(op, left.cell(), right.cell());
  if (answer) return *answer;
  return incompatible_operands(context, answer.error());
}

// Whether the LIKE node's pattern was translated when the expression was
// bound (a string literal), so that it is not read again per row.
bool like_pattern_translated(const EvaluationState& context, NodeIndex node);
// The LIKE node's answer; `pattern` is the evaluated pattern, none when it
// was translated when bound.
TruthResult like_answer(const EvaluationState& context, NodeIndex node, const LikeNode& like,
                        const Operand& subject, const std::optional<Operand>& pattern);

// The broken invariants of a STR_CONTAINS node, checked before it reads.
void check_contains_call(const EvaluationState& context, NodeIndex node, const CallNode& call);
TruthResult contains_answer(const EvaluationState& context, NodeIndex node, const Operand& text);

}  // namespace truth_evaluation

// Evaluates the truth-valued node `node` in `context`.
template <RowReader Row>
TruthResult evaluate_truth_value(EvaluationContext<Row>& context, NodeIndex node);

namespace truth_evaluation {

template <RowReader Row>
OperandResult evaluate_operand(EvaluationContext<Row>& context, RouteStep step, NodeIndex node) {
  RouteStepScope scope(context, step);
  node = unwrap_groups(context.bound().tree, node);
  switch (context.bound().tree.node(node).kind()) {
    case ExpressionNodeKind::Number:
    case ExpressionNodeKind::String:
    case ExpressionNodeKind::Temporal:
    case ExpressionNodeKind::Null:
      return literal_operand(context, node);
    case ExpressionNodeKind::Identifier: {
      const std::optional<FieldSlot> slot = context.prepared.field_slot(node);
      if (!slot) return unknown_field_operand(context, node);
      FieldRead read = read_row_field(context, *slot);
      return field_operand(context, node, read);
    }
    default: {
      QUELT_ASSIGN_OR_RETURN(NumericValue value, evaluate_value(context, node));
      return number_operand(value);
    }
  }
}

template <RowReader Row>
TruthResult evaluate_side(EvaluationContext<Row>& context, RouteTag tag, NodeIndex node) {
  RouteStepScope scope(context, RouteStep{tag});
  return evaluate_truth_value(context, node);
}

template <RowReader Row>
TruthResult evaluate_in_list(EvaluationContext<Row>& context, const InListNode& in) {
  QUELT_ASSIGN_OR_RETURN(const Operand subject,
                         evaluate_operand(context, RouteStep{RouteTag::Value}, in.subject));
  TruthValue folded = TruthValue::False;
  for (std::size_t position = 0; position < in.items.size(); ++position) {
    QUELT_ASSIGN_OR_RETURN(
        const Operand item,
        evaluate_operand(context, RouteStep{RouteTag::Item, position}, in.items[position]));
    QUELT_ASSIGN_OR_RETURN(const TruthValue equal,
                           operand_comparison(context, ComparisonOperator::Equal, subject, item));
    folded = truth_or(folded, equal);
  }
  return in.negated ? truth_not(folded) : folded;
}

template <RowReader Row>
TruthResult evaluate_between(EvaluationContext<Row>& context, const BetweenNode& between) {
  QUELT_ASSIGN_OR_RETURN(const Operand subject,
                         evaluate_operand(context, RouteStep{RouteTag::Value}, between.subject));
  QUELT_ASSIGN_OR_RETURN(const Operand low,
                         evaluate_operand(context, RouteStep{RouteTag::Lower}, between.low));
  QUELT_ASSIGN_OR_RETURN(
      const Operand repeated,
      evaluate_operand(context, RouteStep{RouteTag::RepeatedValue}, between.subject));
  QUELT_ASSIGN_OR_RETURN(const Operand high,
                         evaluate_operand(context, RouteStep{RouteTag::Upper}, between.high));
  QUELT_ASSIGN_OR_RETURN(
      const TruthValue above,
      operand_comparison(context, ComparisonOperator::GreaterOrEqual, subject, low));
  QUELT_ASSIGN_OR_RETURN(
      const TruthValue below,
      operand_comparison(context, ComparisonOperator::LessOrEqual, repeated, high));
  const TruthValue inside = truth_and(above, below);
  return between.negated ? truth_not(inside) : inside;
}

template <RowReader Row>
TruthResult evaluate_like(EvaluationContext<Row>& context, NodeIndex node, const LikeNode& like) {
  const bool translated = like_pattern_translated(context, node);
  QUELT_ASSIGN_OR_RETURN(const Operand subject,
                         evaluate_operand(context, RouteStep{RouteTag::Value}, like.subject));
  std::optional<Operand> pattern;
  if (!translated) {
    QUELT_ASSIGN_OR_RETURN(pattern,
                           evaluate_operand(context, RouteStep{RouteTag::Pattern}, like.pattern));
  }
  return like_answer(context, node, like, subject, pattern);
}

template <RowReader Row>
TruthResult evaluate_contains(EvaluationContext<Row>& context, NodeIndex node,
                              const CallNode& call) {
  check_contains_call(context, node, call);
  QUELT_ASSIGN_OR_RETURN(const Operand text,
                         evaluate_operand(context, RouteStep{RouteTag::Value}, call.args[0]));
  return contains_answer(context, node, text);
}

}  // namespace truth_evaluation

template <RowReader Row>
TruthResult evaluate_truth_value(EvaluationContext<Row>& context, NodeIndex node) {
  const ExpressionTree& tree = context.bound().tree;
  for (;;) {
    const ExpressionNode& current = tree.node(node);
    switch (current.kind()) {
      case ExpressionNodeKind::Truth:
        return truth_of(current.as<TruthNode>().value);
      case ExpressionNodeKind::Group:
        node = current.as<GroupNode>().inner;
        continue;
      case ExpressionNodeKind::Not: {
        QUELT_ASSIGN_OR_RETURN(const TruthValue value,
                               truth_evaluation::evaluate_side(context, RouteTag::Child,
                                                               current.as<NotNode>().operand));
        return truth_not(value);
      }
      case ExpressionNodeKind::And: {
        const auto& both = current.as<AndNode>();
        QUELT_ASSIGN_OR_RETURN(const TruthValue left,
                               truth_evaluation::evaluate_side(context, RouteTag::Left, both.left));
        QUELT_ASSIGN_OR_RETURN(const TruthValue right, truth_evaluation::evaluate_side(
                                                           context, RouteTag::Right, both.right));
        return truth_and(left, right);
      }
      case ExpressionNodeKind::Or: {
        const auto& either = current.as<OrNode>();
        QUELT_ASSIGN_OR_RETURN(const TruthValue left, truth_evaluation::evaluate_side(
                                                          context, RouteTag::Left, either.left));
        QUELT_ASSIGN_OR_RETURN(const TruthValue right, truth_evaluation::evaluate_side(
                                                           context, RouteTag::Right, either.right));
        return truth_or(left, right);
      }
      case ExpressionNodeKind::Comparison: {
        const auto& comparison = current.as<ComparisonNode>();
        QUELT_ASSIGN_OR_RETURN(const truth_evaluation::Operand left,
                               truth_evaluation::evaluate_operand(
                                   context, RouteStep{RouteTag::Left}, comparison.left));
        QUELT_ASSIGN_OR_RETURN(const truth_evaluation::Operand right,
                               truth_evaluation::evaluate_operand(
                                   context, RouteStep{RouteTag::Right}, comparison.right));
        return truth_evaluation::operand_comparison(context, comparison.op, left, right);
      }
      case ExpressionNodeKind::NullTest: {
        const auto& test = current.as<NullTestNode>();
        QUELT_ASSIGN_OR_RETURN(
            const truth_evaluation::Operand value,
            truth_evaluation::evaluate_operand(context, RouteStep{RouteTag::Value}, test.operand));
        return truth_of(std::holds_alternative<Missing>(value.cell()) != test.negated);
      }
      case ExpressionNodeKind::InList:
        return truth_evaluation::evaluate_in_list(context, current.as<InListNode>());
      case ExpressionNodeKind::Between:
        return truth_evaluation::evaluate_between(context, current.as<BetweenNode>());
      case ExpressionNodeKind::Like:
        return truth_evaluation::evaluate_like(context, node, current.as<LikeNode>());
      case ExpressionNodeKind::Call:
        return truth_evaluation::evaluate_contains(context, node, current.as<CallNode>());
      default:
        internal_error(
            "internal error: entered unreachable code: the binder admits only truth values here");
    }
  }
}

// Answers the expression's root for the current row of `row`.
template <RowReader Row>
TruthResult evaluate_truth_expression(const PreparedExpression& prepared, const Row& row) {
  EvaluationContext context(prepared, row);
  return evaluate_truth_value(context, prepared.bound().tree.root);
}

}  // namespace quelt
