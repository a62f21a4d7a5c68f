/*
 * Turns type findings into diagnostics and compares the kind, spec path, context JSON and operand
 * route of each with a table. The numeric findings carry the expression text and its source in the
 * context, while the predicate findings carry an operand route instead. A finding about a
 * reducer's input type gives no diagnostic.
 */
#include "core/specification/type_finding_diagnostic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

TEST(TypeFindingDiagnostic, EachFindingAsTheFailureOfItsName) {
  const std::vector<RouteStep> route = {{RouteTag::Child, 0}, {RouteTag::Right, 0}};
  struct Case {
    TypeFinding finding;
    DiagnosticKind kind;
    const char* context;
    // Absent and empty differ: the numeric findings have no route, while a predicate finding built
    // with an empty route still has one, of zero steps.
    std::optional<std::vector<std::string>> route;
  };
  // For the incompatible pair `actual` repeats the right type, so date against datetime gives
  // datetime.
  const Case cases[] = {
      {type_finding::NumericInputType{ValueType::Str, "'x'"}, DiagnosticKind::NumericInputType,
       R"j({"actual":"str","expected":"numeric","expr":"AGE + 'x' > 3","source":"'x'"})j",
       std::nullopt},
      {type_finding::AggregateNumericOperand{ValueType::Date, "MAX(D)"},
       DiagnosticKind::AggregateNumericOperand,
       R"j({"actual":"date","expected":"numeric","expr":"AGE + 'x' > 3","source":"MAX(D)"})j",
       std::nullopt},
      {type_finding::PredicateIncompatiblePair{ValueType::Date, ValueType::DateTime, {}},
       DiagnosticKind::PredicateIncompatiblePair,
       R"j({"actual":"datetime","left_type":"date","right_type":"datetime"})j",
       std::vector<std::string>{}},
      {type_finding::PredicateExpectedText{ValueType::Int, route},
       DiagnosticKind::PredicateExpectedText, R"j({"actual":"int","expected":"str"})j",
       std::vector<std::string>{"Child", "Right"}},
      {type_finding::PredicateContainsExpectedText{ValueType::Bool, {}},
       DiagnosticKind::PredicateContainsExpectedText, R"j({"actual":"bool","expected":"str"})j",
       std::vector<std::string>{}},
  };
  for (const Case& c : cases) {
    const std::optional<Diagnostic> diagnostic =
        type_finding_diagnostic(c.finding, "columns.X.derivation", "AGE + 'x' > 3");
    // Ends the test here, because dereferencing an empty optional below would be undefined.
    ASSERT_TRUE(diagnostic.has_value()) << record_text(c.finding);
    EXPECT_EQ(diagnostic->code, c.kind) << record_text(c.finding);
    EXPECT_EQ(diagnostic->spec_paths, std::vector<std::string>{"columns.X.derivation"});
    // Compared as text, so the order in which the keys are written has to match as well.
    EXPECT_EQ(to_compact_json(JsonValue::object(diagnostic->context)), c.context)
        << record_text(c.finding);
    EXPECT_EQ(diagnostic->operand_route, c.route) << record_text(c.finding);
  }
  EXPECT_FALSE(type_finding_diagnostic(
                   type_finding::ReducerInputType{Reducer::Sum, ValueType::Str, "TERM"}, "p", "e")
                   .has_value());
}

}  // namespace
}  // namespace quelt
