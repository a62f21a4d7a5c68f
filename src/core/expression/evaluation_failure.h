// The failure of an expression evaluation: what went wrong (the cause),
// where in the specification (spec path), in which expression (its text),
// along which operands from the root (the operand route) and, for failures
// of the value evaluator, at which node (its source span).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/diagnostic/source_span.h"
#include "core/expression/numeric_functions.h"
#include "core/expression/row_access.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The operand an evaluation stepped into. The first nine are pushed by the
// truth evaluator, the last three by the value evaluator.
enum class RouteTag : std::uint8_t {
  Child = 0,          // the operand of NOT
  Left = 1,           // the left side of AND, OR and a comparison
  Right = 2,          // the right side of AND, OR and a comparison
  Value = 3,          // the subject of IS NULL, IN, BETWEEN, LIKE; STR_CONTAINS' text
  Item = 4,           // an element of an IN list, by position from 0
  Lower = 5,          // the lower bound of BETWEEN
  RepeatedValue = 6,  // the second reading of a BETWEEN subject
  Upper = 7,          // the upper bound of BETWEEN
  Pattern = 8,        // the pattern of LIKE
  Unary = 9,          // the operand of a sign; the argument of a one-argument function
  ValueLeft = 10,     // the left operand of arithmetic; a function's first argument
  ValueRight = 11,    // the right operand of arithmetic; a function's second argument
};

struct RouteStep {
  RouteTag tag = RouteTag::Child;
  std::uint64_t position = 0;  // for Item only
  friend bool operator==(const RouteStep&, const RouteStep&) = default;
};

// "Child", "Left", "Right", "Value", "Item(2)", "Lower", "RepeatedValue",
// "Upper", "Pattern", "unary", "left", "right".
std::string operand_route_segment_text(RouteStep step);

// The causes, in code order (the variant index is the cause's code). Kinds
// are value kinds other than Missing, which a failure never carries.
namespace evaluation_cause {
// A field the row source does not know (truth evaluator).
struct PredicateUnknownField {
  std::string identifier;
  friend bool operator==(const PredicateUnknownField&, const PredicateUnknownField&) = default;
};
// Two compared operands that have no order.
struct PredicateIncompatiblePair {
  ValueKind left = ValueKind::Str;
  ValueKind right = ValueKind::Str;
  friend bool operator==(const PredicateIncompatiblePair&,
                         const PredicateIncompatiblePair&) = default;
};
// A LIKE subject or pattern that is not text.
struct PredicateExpectedText {
  ValueKind actual = ValueKind::Str;
  friend bool operator==(const PredicateExpectedText&, const PredicateExpectedText&) = default;
};
// A STR_CONTAINS argument that is not text.
struct PredicateContainsExpectedText {
  ValueKind actual = ValueKind::Str;
  friend bool operator==(const PredicateContainsExpectedText&,
                         const PredicateContainsExpectedText&) = default;
};
// A LIKE pattern ending in an unpaired escape.
struct PredicateDanglingEscape {
  friend bool operator==(const PredicateDanglingEscape&, const PredicateDanglingEscape&) = default;
};
// A field the row source does not know (value evaluator).
struct NumericUnknownField {
  std::string identifier;
  friend bool operator==(const NumericUnknownField&, const NumericUnknownField&) = default;
};
// A literal or field that is not a number where one is needed.
struct NumericInputType {
  ValueKind actual = ValueKind::Str;
  std::string source;  // the literal's or identifier's text
  friend bool operator==(const NumericInputType&, const NumericInputType&) = default;
};
// In an aggregate, a field or reduction result that is not a number.
struct AggregateNumericOperand {
  ValueKind actual = ValueKind::Str;
  std::string source;  // the identifier, or the reduction as written
  friend bool operator==(const AggregateNumericOperand&, const AggregateNumericOperand&) = default;
};
// A failed computation.
struct Arithmetic {
  ArithmeticFailure failure;
  friend bool operator==(const Arithmetic&, const Arithmetic&) = default;
};
// The row source's own failure to read a field.
struct ReadFailure {
  FieldReadFailure failure;
  std::string identifier;
  friend bool operator==(const ReadFailure&, const ReadFailure&) = default;
};
}  // namespace evaluation_cause

// The special members and the comparison are defined out of line, so that a
// translation unit that copies or compares causes does not instantiate them
// over every alternative.
struct EvaluationCause
    : std::variant<
          evaluation_cause::PredicateUnknownField, evaluation_cause::PredicateIncompatiblePair,
          evaluation_cause::PredicateExpectedText, evaluation_cause::PredicateContainsExpectedText,
          evaluation_cause::PredicateDanglingEscape, evaluation_cause::NumericUnknownField,
          evaluation_cause::NumericInputType, evaluation_cause::AggregateNumericOperand,
          evaluation_cause::Arithmetic, evaluation_cause::ReadFailure> {
  using variant::variant;
  using variant::operator=;
  EvaluationCause();
  EvaluationCause(const EvaluationCause&);
  EvaluationCause(EvaluationCause&&) noexcept;
  EvaluationCause& operator=(const EvaluationCause&);
  EvaluationCause& operator=(EvaluationCause&&) noexcept;
  ~EvaluationCause();
  friend bool operator==(const EvaluationCause&, const EvaluationCause&);
};

struct EvaluationFailure {
  EvaluationCause cause;
  std::string spec_path;   // the expression's spec path
  std::string expression;  // the expression's text
  std::vector<RouteStep> route;
  std::optional<SourceSpan> span;
  friend bool operator==(const EvaluationFailure&, const EvaluationFailure&) = default;
};

// Failures travel boxed: a result stays small on the success path.
using BoxedEvaluationFailure = std::unique_ptr<EvaluationFailure>;

}  // namespace quelt
