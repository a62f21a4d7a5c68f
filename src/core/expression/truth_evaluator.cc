/*
 * Turns operands that are already evaluated into truth values or recorded failures. The header's
 * templates read a node's operands and pass them here, so this code never reads a row itself.
 * Patterns prepared at binding are found in the bound expression by node index. In comparisons,
 * LIKE and STR_CONTAINS, a Missing operand is an answer and not a failure, and it is looked for
 * before kinds are judged.
 */
#include "core/expression/truth_evaluator.h"

#include <string>

#include "core/expression/like_pattern.h"
#include "core/portable_regex/portable_regex.h"
#include "core/value/scalar_order.h"

namespace quelt {

std::expected<TruthValue, evaluation_cause::PredicateIncompatiblePair> compare_operands(
    ComparisonOperator op, const CellRef& left, const CellRef& right) {
  const ScalarOrder compared = compare_scalar_values(left, right);
  // The two errors mean different things: a missing operand is the third truth value, while any
  // other error means the kinds have no order and fails with both kinds named.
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
  // Reached only when op holds a value outside the cases above, as each of them returns.
  internal_error("a comparison operator in range");
}

namespace truth_evaluation {

namespace {

using TruthFailure = std::unexpected<BoxedEvaluationFailure>;

// The returned type converts to both TruthResult and OperandResult, so operand reads and answers
// can fail through the same helper.
TruthFailure fail_truth(const EvaluationState& context, EvaluationCause cause) {
  return TruthFailure(record_evaluation_failure(context, std::move(cause), std::nullopt));
}

bool is_missing(const CellRef& cell) { return std::holds_alternative<Missing>(cell); }

}  // namespace

OperandResult unknown_field_operand(const EvaluationState& context, NodeIndex node) {
  const std::string_view name = node_source_text(context.bound().tree, node);
  // The cause gets its own copy of the name, because the text is only a view into the tree's
  // source.
  return fail_truth(context, evaluation_cause::PredicateUnknownField{std::string(name)});
}

OperandResult field_read_failure(const EvaluationState& context, NodeIndex node, FieldRead& read) {
  auto* failure = std::get_if<FieldReadFailure>(&read);
  QUELT_CHECK(failure != nullptr, "a field read that failed");
  const std::string_view name = node_source_text(context.bound().tree, node);
  // The failure is moved out of the caller's read, which must not be used for its diagnostic
  // afterwards.
  return fail_truth(context, evaluation_cause::ReadFailure{std::move(*failure), std::string(name)});
}

TruthResult incompatible_operands(const EvaluationState& context,
                                  evaluation_cause::PredicateIncompatiblePair cause) {
  return fail_truth(context, cause);
}

bool like_pattern_translated(const EvaluationState& context, NodeIndex node) {
  const BoundExpression& bound = context.bound();
  // like_answer indexes the same list without a check, so this call has to come first, as it does
  // in evaluate_like.
  QUELT_CHECK_LT(node, bound.like_patterns.size(), "a LIKE node inside the arena");
  return bound.like_patterns[node].has_value();
}

TruthResult like_answer(const EvaluationState& context, NodeIndex node, const LikeNode& like,
                        const Operand& subject, const std::optional<Operand>& pattern) {
  // A string-literal pattern was translated when the expression was bound;
  // reading it again could neither fail nor be Missing.
  const auto& translated = context.bound().like_patterns[node];
  const CellRef subject_cell = subject.cell();
  const std::optional<CellRef> pattern_cell =
      pattern ? std::optional<CellRef>(pattern->cell()) : std::nullopt;
  // Missing on either side wins over the later checks: a Missing subject with a number as its
  // pattern answers Missing and not a type failure.
  if (is_missing(subject_cell)) return TruthValue::Missing;
  if (pattern_cell && is_missing(*pattern_cell)) return TruthValue::Missing;
  const auto* subject_text = std::get_if<std::string_view>(&subject_cell);
  if (subject_text == nullptr) {
    return fail_truth(context,
                      evaluation_cause::PredicateExpectedText{value_kind_of(subject_cell)});
  }
  bool matched = false;
  // There are two layers here. The outer one tells whether the pattern was translated at binding,
  // the inner one whether that translation succeeded; a failed one is reported only when a row
  // brings a text subject.
  if (translated) {
    if (!*translated) return fail_truth(context, evaluation_cause::PredicateDanglingEscape{});
    matched = like_pattern_matches(**translated, *subject_text);
  } else {
    // evaluate_like leaves the pattern out only for a translated node, and the next line
    // dereferences it.
    QUELT_CHECK(pattern_cell.has_value(), "an untranslated LIKE pattern was read");
    const auto* pattern_text = std::get_if<std::string_view>(&*pattern_cell);
    if (pattern_text == nullptr) {
      return fail_truth(context,
                        evaluation_cause::PredicateExpectedText{value_kind_of(*pattern_cell)});
    }
    // This pattern can differ from row to row, so its text is interpreted on each evaluation with
    // the node's own escape.
    const auto answer = match_like_pattern(*subject_text, *pattern_text, like.escape);
    if (!answer) return fail_truth(context, evaluation_cause::PredicateDanglingEscape{});
    matched = *answer;
  }
  // Missing has already returned, so NOT LIKE on a Missing subject stays Missing and does not
  // become true.
  return like.negated ? truth_of(!matched) : truth_of(matched);
}

void check_contains_call(const EvaluationState& context, NodeIndex node, const CallNode& call) {
  const BoundExpression& bound = context.bound();
  // Both checks must run before the argument is read: evaluate_contains takes args[0] and
  // contains_answer dereferences patterns[node], neither with a test of its own.
  QUELT_CHECK(!call.args.empty(), "a STR_CONTAINS call with arguments");
  QUELT_CHECK(node < bound.patterns.size() && bound.patterns[node].has_value(), "admitted pattern");
}

TruthResult contains_answer(const EvaluationState& context, NodeIndex node, const Operand& text) {
  const CellRef cell = text.cell();
  if (is_missing(cell)) return TruthValue::Missing;
  const auto* value = std::get_if<std::string_view>(&cell);
  if (value == nullptr) {
    return fail_truth(context,
                      evaluation_cause::PredicateContainsExpectedText{value_kind_of(cell)});
  }
  // Only the first argument is evaluated for the row; the pattern comes from the bound expression,
  // under the call's node index.
  return truth_of(pattern_is_match(*context.bound().patterns[node], *value));
}

}  // namespace truth_evaluation

}  // namespace quelt
