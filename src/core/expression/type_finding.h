// What static typing finds wrong with an expression before any row is read.
// Each finding becomes one diagnostic, built as the evaluation failure of the
// same name is (the reducer finding goes to the aggregate diagnostics).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/expression/evaluation_failure.h"
#include "core/expression/reducer.h"
#include "core/expression/value_type.h"

namespace quelt {

namespace type_finding {
// A literal or identifier that is not a number where one is needed.
struct NumericInputType {
  ValueType type = ValueType::Str;
  std::string text;  // the operand as written (a string keeps its quotes)
  friend bool operator==(const NumericInputType&, const NumericInputType&) = default;
};
// Two compared operands whose types have no order.
struct PredicateIncompatiblePair {
  ValueType left = ValueType::Str;
  ValueType right = ValueType::Str;
  std::vector<RouteStep> route;  // to the comparing node
  friend bool operator==(const PredicateIncompatiblePair&,
                         const PredicateIncompatiblePair&) = default;
};
// A LIKE subject or pattern that is not text.
struct PredicateExpectedText {
  ValueType type = ValueType::Str;
  std::vector<RouteStep> route;
  friend bool operator==(const PredicateExpectedText&, const PredicateExpectedText&) = default;
};
// A STR_CONTAINS text that is not text.
struct PredicateContainsExpectedText {
  ValueType type = ValueType::Str;
  std::vector<RouteStep> route;
  friend bool operator==(const PredicateContainsExpectedText&,
                         const PredicateContainsExpectedText&) = default;
};
// A numeric reducer over a column that holds no numbers.
struct ReducerInputType {
  Reducer reducer = Reducer::Sum;
  ValueType type = ValueType::Str;
  std::string text;  // the column name
  friend bool operator==(const ReducerInputType&, const ReducerInputType&) = default;
};
// A value that arithmetic over reductions reads and that is not a number.
struct AggregateNumericOperand {
  ValueType type = ValueType::Str;
  std::string text;  // the identifier, or the reduction as written
  friend bool operator==(const AggregateNumericOperand&, const AggregateNumericOperand&) = default;
};
}  // namespace type_finding

using TypeFinding =
    std::variant<type_finding::NumericInputType, type_finding::PredicateIncompatiblePair,
                 type_finding::PredicateExpectedText, type_finding::PredicateContainsExpectedText,
                 type_finding::ReducerInputType, type_finding::AggregateNumericOperand>;

// 'NumericInputType { type: Str, text: "'x'" }',
// 'PredicateExpectedText { type: Int, route: [Child, Right] }'.
std::string record_text(const TypeFinding& finding);

}  // namespace quelt
