#include "core/expression/truth_evaluator.h"

#include <optional>
#include <string>
#include <utility>

#include "core/expression/like_pattern.h"
#include "core/expression/value_evaluator.h"
#include "core/internal_error.h"
#include "core/portable_regex/portable_regex.h"
#include "core/result.h"
#include "core/value/scalar_order.h"

namespace quelt {

namespace {

using TruthFailure = std::unexpected<BoxedEvaluationFailure>;

TruthFailure fail_truth(const EvaluationContext& context, EvaluationCause cause) {
  return TruthFailure(record_evaluation_failure(context, std::move(cause), std::nullopt));
}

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

OwnedCell cell_of_number(const NumericValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (const auto* real = std::get_if<double>(&value)) return *real;
  return Missing{};
}

bool is_missing(const CellRef& cell) { return std::holds_alternative<Missing>(cell); }

OperandResult evaluate_operand(EvaluationContext& context, RouteStep step, NodeIndex node) {
  RouteStepScope scope(context, step);
  const BoundExpression& bound = context.bound();
  node = unwrap_groups(bound.tree, node);
  switch (bound.tree.node(node).kind()) {
    case ExpressionNodeKind::Number:
    case ExpressionNodeKind::String:
    case ExpressionNodeKind::Temporal:
    case ExpressionNodeKind::Null: {
      QUELT_CHECK_LT(node, bound.literals.size(), "a literal node inside the arena");
      const std::optional<OwnedCell>& literal = bound.literals[node];
      QUELT_CHECK(literal.has_value(), "a decoded literal");
      return Operand(borrow_cell(*literal));
    }
    case ExpressionNodeKind::Identifier: {
      const std::string_view name = node_source_text(bound.tree, node);
      const std::optional<FieldSlot> slot = context.prepared.field_slot(node);
      if (!slot)
        return fail_truth(context, evaluation_cause::PredicateUnknownField{std::string(name)});
      FieldRead read = read_row_field(context, *slot);
      if (auto* failure = std::get_if<FieldReadFailure>(&read)) {
        return fail_truth(context,
                          evaluation_cause::ReadFailure{std::move(*failure), std::string(name)});
      }
      if (auto* owned = std::get_if<OwnedCell>(&read)) return Operand(std::move(*owned));
      return Operand(std::get<CellRef>(read));
    }
    default: {
      QUELT_ASSIGN_OR_RETURN(NumericValue value, evaluate_value(context, node));
      return Operand(cell_of_number(value));
    }
  }
}

TruthResult compared(const EvaluationContext& context, ComparisonOperator op, const Operand& left,
                     const Operand& right) {
  auto answer = compare_operands(op, left.cell(), right.cell());
  if (answer) return *answer;
  return fail_truth(context, answer.error());
}

TruthResult evaluate_side(EvaluationContext& context, RouteTag tag, NodeIndex node) {
  RouteStepScope scope(context, RouteStep{tag});
  return evaluate_truth_value(context, node);
}

TruthResult evaluate_in_list(EvaluationContext& context, const InListNode& in) {
  QUELT_ASSIGN_OR_RETURN(const Operand subject,
                         evaluate_operand(context, RouteStep{RouteTag::Value}, in.subject));
  TruthValue folded = TruthValue::False;
  for (std::size_t position = 0; position < in.items.size(); ++position) {
    QUELT_ASSIGN_OR_RETURN(
        const Operand item,
        evaluate_operand(context, RouteStep{RouteTag::Item, position}, in.items[position]));
    QUELT_ASSIGN_OR_RETURN(const TruthValue equal,
                           compared(context, ComparisonOperator::Equal, subject, item));
    folded = truth_or(folded, equal);
  }
  return in.negated ? truth_not(folded) : folded;
}

TruthResult evaluate_between(EvaluationContext& context, const BetweenNode& between) {
  QUELT_ASSIGN_OR_RETURN(const Operand subject,
                         evaluate_operand(context, RouteStep{RouteTag::Value}, between.subject));
  QUELT_ASSIGN_OR_RETURN(const Operand low,
                         evaluate_operand(context, RouteStep{RouteTag::Lower}, between.low));
  QUELT_ASSIGN_OR_RETURN(
      const Operand repeated,
      evaluate_operand(context, RouteStep{RouteTag::RepeatedValue}, between.subject));
  QUELT_ASSIGN_OR_RETURN(const Operand high,
                         evaluate_operand(context, RouteStep{RouteTag::Upper}, between.high));
  QUELT_ASSIGN_OR_RETURN(const TruthValue above,
                         compared(context, ComparisonOperator::GreaterOrEqual, subject, low));
  QUELT_ASSIGN_OR_RETURN(const TruthValue below,
                         compared(context, ComparisonOperator::LessOrEqual, repeated, high));
  const TruthValue inside = truth_and(above, below);
  return between.negated ? truth_not(inside) : inside;
}

TruthResult evaluate_like(EvaluationContext& context, NodeIndex node, const LikeNode& like) {
  const BoundExpression& bound = context.bound();
  QUELT_CHECK_LT(node, bound.like_patterns.size(), "a LIKE node inside the arena");
  // A string-literal pattern was translated when the expression was bound;
  // reading it again could neither fail_truth nor be Missing.
  const auto& translated = bound.like_patterns[node];
  QUELT_ASSIGN_OR_RETURN(const Operand subject,
                         evaluate_operand(context, RouteStep{RouteTag::Value}, like.subject));
  std::optional<Operand> pattern;
  if (!translated) {
    QUELT_ASSIGN_OR_RETURN(pattern,
                           evaluate_operand(context, RouteStep{RouteTag::Pattern}, like.pattern));
  }
  const CellRef subject_cell = subject.cell();
  const std::optional<CellRef> pattern_cell =
      pattern ? std::optional<CellRef>(pattern->cell()) : std::nullopt;
  if (is_missing(subject_cell)) return TruthValue::Missing;
  if (pattern_cell && is_missing(*pattern_cell)) return TruthValue::Missing;
  const auto* subject_text = std::get_if<std::string_view>(&subject_cell);
  if (subject_text == nullptr) {
    return fail_truth(context,
                      evaluation_cause::PredicateExpectedText{value_kind_of(subject_cell)});
  }
  bool matched = false;
  if (translated) {
    if (!*translated) return fail_truth(context, evaluation_cause::PredicateDanglingEscape{});
    matched = like_pattern_matches(**translated, *subject_text);
  } else {
    const auto* pattern_text = std::get_if<std::string_view>(&*pattern_cell);
    if (pattern_text == nullptr) {
      return fail_truth(context,
                        evaluation_cause::PredicateExpectedText{value_kind_of(*pattern_cell)});
    }
    const auto answer = match_like_pattern(*subject_text, *pattern_text, like.escape);
    if (!answer) return fail_truth(context, evaluation_cause::PredicateDanglingEscape{});
    matched = *answer;
  }
  return like.negated ? truth_of(!matched) : truth_of(matched);
}

TruthResult evaluate_contains(EvaluationContext& context, NodeIndex node, const CallNode& call) {
  const BoundExpression& bound = context.bound();
  QUELT_CHECK(!call.args.empty(), "a STR_CONTAINS call with arguments");
  QUELT_CHECK(node < bound.patterns.size() && bound.patterns[node].has_value(), "admitted pattern");
  QUELT_ASSIGN_OR_RETURN(const Operand text,
                         evaluate_operand(context, RouteStep{RouteTag::Value}, call.args[0]));
  const CellRef cell = text.cell();
  if (is_missing(cell)) return TruthValue::Missing;
  const auto* value = std::get_if<std::string_view>(&cell);
  if (value == nullptr) {
    return fail_truth(context,
                      evaluation_cause::PredicateContainsExpectedText{value_kind_of(cell)});
  }
  return truth_of(pattern_is_match(*bound.patterns[node], *value));
}

}  // namespace

std::expected<TruthValue, evaluation_cause::PredicateIncompatiblePair> compare_operands(
    ComparisonOperator op, const CellRef& left, const CellRef& right) {
  const ScalarOrder compared = compare_scalar_values(left, right);
  if (!compared) {
    if (compared.error() == ScalarOrderError::MissingOperand) return TruthValue::Missing;
    return std::unexpected(
        evaluation_cause::PredicateIncompatiblePair{value_kind_of(left), value_kind_of(right)});
  }
  const std::weak_ordering order = *compared;
  switch (op) {
    case ComparisonOperator::Equal:
      return truth_of(order == 0);
    case ComparisonOperator::NotEqual:
      return truth_of(order != 0);
    case ComparisonOperator::Less:
      return truth_of(order < 0);
    case ComparisonOperator::LessOrEqual:
      return truth_of(order <= 0);
    case ComparisonOperator::Greater:
      return truth_of(order > 0);
    case ComparisonOperator::GreaterOrEqual:
      return truth_of(order >= 0);
  }
  internal_error("a comparison operator in range");
}

TruthResult evaluate_truth_value(EvaluationContext& context, NodeIndex node) {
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
        QUELT_ASSIGN_OR_RETURN(
            const TruthValue value,
            evaluate_side(context, RouteTag::Child, current.as<NotNode>().operand));
        return truth_not(value);
      }
      case ExpressionNodeKind::And: {
        const auto& both = current.as<AndNode>();
        QUELT_ASSIGN_OR_RETURN(const TruthValue left,
                               evaluate_side(context, RouteTag::Left, both.left));
        QUELT_ASSIGN_OR_RETURN(const TruthValue right,
                               evaluate_side(context, RouteTag::Right, both.right));
        return truth_and(left, right);
      }
      case ExpressionNodeKind::Or: {
        const auto& either = current.as<OrNode>();
        QUELT_ASSIGN_OR_RETURN(const TruthValue left,
                               evaluate_side(context, RouteTag::Left, either.left));
        QUELT_ASSIGN_OR_RETURN(const TruthValue right,
                               evaluate_side(context, RouteTag::Right, either.right));
        return truth_or(left, right);
      }
      case ExpressionNodeKind::Comparison: {
        const auto& comparison = current.as<ComparisonNode>();
        QUELT_ASSIGN_OR_RETURN(
            const Operand left,
            evaluate_operand(context, RouteStep{RouteTag::Left}, comparison.left));
        QUELT_ASSIGN_OR_RETURN(
            const Operand right,
            evaluate_operand(context, RouteStep{RouteTag::Right}, comparison.right));
        return compared(context, comparison.op, left, right);
      }
      case ExpressionNodeKind::NullTest: {
        const auto& test = current.as<NullTestNode>();
        QUELT_ASSIGN_OR_RETURN(const Operand value,
                               evaluate_operand(context, RouteStep{RouteTag::Value}, test.operand));
        return truth_of(is_missing(value.cell()) != test.negated);
      }
      case ExpressionNodeKind::InList:
        return evaluate_in_list(context, current.as<InListNode>());
      case ExpressionNodeKind::Between:
        return evaluate_between(context, current.as<BetweenNode>());
      case ExpressionNodeKind::Like:
        return evaluate_like(context, node, current.as<LikeNode>());
      case ExpressionNodeKind::Call:
        return evaluate_contains(context, node, current.as<CallNode>());
      default:
        internal_error(
            "internal error: entered unreachable code: the binder admits only truth values here");
    }
  }
}

TruthResult evaluate_truth_expression(const PreparedExpression& prepared, const RowAccess& row) {
  EvaluationContext context(prepared, row);
  return evaluate_truth_value(context, prepared.bound().tree.root);
}

}  // namespace quelt
