/*
 * Checks how a failed evaluation becomes a diagnostic: its kind, catalogue entry, JSON context,
 * operand route, source span and message. Most of the work runs through two helpers, where failed
 * prepares and evaluates a text against a row and diagnostic_of turns the failure into a
 * Diagnostic. Failures raised by the row reader take another path and come back as a reference to
 * the original. The last tests skip evaluation and feed route steps and causes straight to the
 * functions that describe them.
 */
#include "core/expression/evaluation_diagnostic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"
#include "support/eval_support.h"

namespace quelt {
namespace {

using testing::TestRow;

// Given to the preparation step and expected back in the diagnostic's spec paths and messages.
constexpr std::string_view kPath = "filters.0.where";

// Predicate texts go to the truth evaluator and other modes to the numeric one. The failure is
// returned by value because the result that owns it ends with its block. If nothing fails, the
// test is marked as failed and a default failure is returned.
EvaluationFailure failed(std::string_view text, BindingMode mode, const TestRow& row) {
  const testing::Prepared prepared = testing::prepare(text, mode, row, kPath);
  if (mode == BindingMode::Predicate) {
    auto result = evaluate_truth_expression(*prepared.prepared, row);
    if (!result) return *result.error();
  } else {
    auto result = evaluate_numeric_expression(*prepared.prepared, row);
    if (!result) return *result.error();
  }
  ADD_FAILURE() << text << " did not fail";
  return {};
}

Diagnostic diagnostic_of(std::string_view text, BindingMode mode, const TestRow& row) {
  EvaluationDiagnostic built = build_evaluation_diagnostic(failed(text, mode, row));
  // The built value holds either a Diagnostic or a reference to a reader's failure. The second is
  // an error for callers of this helper, which expect a diagnostic.
  if (auto* diagnostic = std::get_if<Diagnostic>(&built)) return std::move(*diagnostic);
  ADD_FAILURE() << text << " gave the reader's failure";
  return {};
}

std::string context_json(const Diagnostic& diagnostic) {
  // Comparing the compact text checks key order and number format along with the values, so 1 and
  // 1.0 count as different.
  return to_compact_json(JsonValue::object(diagnostic.context));
}

const TestRow& sample_row() {
  // The values are picked to fail in set ways: max is the largest int64, so adding 1 overflows,
  // and p ends in the character later used as the LIKE escape. The names x and z are left out so
  // that they can serve as unknown fields.
  static const TestRow row{{"i", std::int64_t{1}},
                           {"s", std::string("text")},
                           {"p", std::string("ab!")},
                           {"max", std::int64_t{9223372036854775807}},
                           {"neg", std::int64_t{-1}}};
  return row;
}

TEST(EvaluationDiagnostic, UnknownFieldAtTheRootComparison) {
  const Diagnostic diagnostic = diagnostic_of("x = 1", BindingMode::Predicate, sample_row());
  EXPECT_EQ(diagnostic.code, DiagnosticKind::PredicateUnknownField);
  // Pins the numeric code as well as the enumerator, so renumbering the kinds breaks the test.
  EXPECT_EQ(static_cast<int>(diagnostic.code), 415);
  EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{std::string(kPath)});
  EXPECT_EQ(context_json(diagnostic), R"j({"identifier":"x"})j");
  // The route leads from the root to the operand that failed, here the left side of the
  // comparison.
  EXPECT_EQ(diagnostic.operand_route, std::vector<std::string>{"Left"});
  EXPECT_FALSE(diagnostic.source_span.has_value());
  EXPECT_EQ(diagnostic_message(diagnostic),
            "x is not a known field or reference at filters.0.where");
}

TEST(EvaluationDiagnostic, EmptyRouteIsPresent) {
  const Diagnostic diagnostic = diagnostic_of("i = s", BindingMode::Predicate, sample_row());
  EXPECT_EQ(diagnostic.code, DiagnosticKind::PredicateIncompatiblePair);
  EXPECT_EQ(context_json(diagnostic), R"j({"actual":"str","left_type":"int","right_type":"str"})j");
  // The failure concerns the comparison itself, which is the root, so no step is needed. The route
  // must then be present and empty, which differs from having no route.
  ASSERT_TRUE(diagnostic.operand_route.has_value());
  EXPECT_TRUE(diagnostic.operand_route->empty());
  EXPECT_EQ(diagnostic_message(diagnostic),
            "filters.0.where reads a value of type str, which it does not accept");
}

TEST(EvaluationDiagnostic, IntegerOverflowWritesTheValueInFull) {
  const Diagnostic diagnostic = diagnostic_of("max + 1", BindingMode::Value, sample_row());
  EXPECT_EQ(diagnostic.code, DiagnosticKind::IntegerOverflow);
  // The sum is one above the int64 maximum, yet it must appear as an exact JSON integer, neither
  // wrapped nor rounded to a double.
  EXPECT_EQ(context_json(diagnostic),
            R"j({"expr":"max + 1","maximum":9223372036854775807,)j"
            R"j("minimum":-9223372036854775808,"value":9223372036854775808})j");
  // The span runs from 0 to 7, the full length of the text max + 1.
  EXPECT_EQ(diagnostic.source_span, (SourceSpan{0, 7}));
  EXPECT_EQ(diagnostic_message(diagnostic),
            "9223372036854775808 is outside the int range -9223372036854775808 to "
            "9223372036854775807");
}

// Every cause: its kind, its catalogue entry, its context and its route.
TEST(EvaluationDiagnostic, KindsContextsAndRoutesByCause) {
  struct Case {
    const char* text;
    BindingMode mode;
    DiagnosticKind kind;
    Phase phase;
    const char* condition;
    const char* rule;
    const char* context;
    std::vector<std::string> route;
  };
  const BindingMode P = BindingMode::Predicate;
  const BindingMode V = BindingMode::Value;
  // Item numbers in a route start at 0, so z in (1, 2, z) is Item(2). It is reported although i
  // already equals the first item. Steps through predicates are capitalised and steps through
  // numeric operands are lower case. Integers given to POWER and NORM_INV show up as doubles:
  // POWER(0, neg) reports 0.0 and -1.0. NORM_INV refuses a probability of exactly 1.
  const Case cases[] = {
      {"i = 1 AND i IN (1, 2, z)",
       P,
       DiagnosticKind::PredicateUnknownField,
       Phase::Validation,
       "unknown_field",
       "FORMULA-9",
       R"j({"identifier":"z"})j",
       {"Right", "Item(2)"}},
      {"i = 1 AND i LIKE 'x%'",
       P,
       DiagnosticKind::PredicateExpectedText,
       Phase::Validation,
       "incompatible_input_type",
       "FORMULA-5",
       R"j({"actual":"int","expected":"str"})j",
       {"Right"}},
      {"STR_CONTAINS(i, 'a')",
       P,
       DiagnosticKind::PredicateContainsExpectedText,
       Phase::Validation,
       "incompatible_input_type",
       "FORMULA-8",
       R"j({"actual":"int","expected":"str"})j",
       {}},
      {"s LIKE p ESCAPE '!'",
       P,
       DiagnosticKind::PredicateDanglingEscape,
       Phase::Validation,
       "invalid_expression",
       "FORMULA-7",
       R"j({"expr":"s LIKE p ESCAPE '!'","reason":"LIKE pattern has a dangling escape"})j",
       {}},
      {"i + z",
       V,
       DiagnosticKind::NumericUnknownField,
       Phase::Validation,
       "unknown_field",
       "FORMULA-9",
       R"j({"expr":"i + z","identifier":"z"})j",
       {"right"}},
      {"1 + s",
       V,
       DiagnosticKind::NumericInputType,
       Phase::Validation,
       "incompatible_input_type",
       "FORMULA-12",
       R"j({"actual":"str","expected":"numeric","expr":"1 + s","source":"s"})j",
       {"right"}},
      {"i / (i - 1)",
       V,
       DiagnosticKind::DivisionByZero,
       Phase::Derivation,
       "division_by_zero",
       "FORMULA-15",
       R"j({"expr":"i / (i - 1)"})j",
       {}},
      {"SQRT(neg)",
       V,
       DiagnosticKind::SqrtOfNegative,
       Phase::Derivation,
       "sqrt_of_negative",
       "FORMULA-15",
       R"j({"expr":"SQRT(neg)"})j",
       {}},
      {"-LOG10(neg)",
       V,
       DiagnosticKind::LnOfNonpositive,
       Phase::Derivation,
       "ln_of_nonpositive",
       "FORMULA-15",
       R"j({"expr":"-LOG10(neg)","function":"LOG10"})j",
       {"unary"}},
      {"POWER(0, neg)",
       V,
       DiagnosticKind::InvalidPower,
       Phase::Derivation,
       "invalid_power",
       "FORMULA-15",
       R"j({"base":0.0,"exponent":-1.0,"expr":"POWER(0, neg)"})j",
       {}},
      {"NORM_INV(i)",
       V,
       DiagnosticKind::InvalidProbability,
       Phase::Derivation,
       "invalid_probability",
       "FORMULA-15",
       R"j({"expr":"NORM_INV(i)","function":"NORM_INV","value":1.0})j",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Diagnostic diagnostic = diagnostic_of(c.text, c.mode, sample_row());
    EXPECT_EQ(diagnostic.code, c.kind);
    const CatalogueEntry entry = describe_diagnostic_kind(diagnostic.code);
    EXPECT_EQ(entry.phase, c.phase);
    EXPECT_EQ(entry.condition, c.condition);
    EXPECT_EQ(entry.rule, std::optional<std::string_view>(c.rule));
    EXPECT_EQ(context_json(diagnostic), c.context);
    EXPECT_EQ(diagnostic.operand_route, c.route);
    // In this table the numeric failures carry a source span and the predicate failures do not.
    EXPECT_EQ(diagnostic.source_span.has_value(), c.mode == V);
    // Every message renders from the context alone.
    EXPECT_TRUE(render_diagnostic_message(diagnostic, true).has_value());
  }
}

TEST(EvaluationDiagnostic, AggregateOperandKind) {
  const TestRow row{{"s", std::string("a")}};
  const testing::Prepared prepared =
      testing::prepare("STR_JOIN(s) * 2", BindingMode::Aggregate, row, kPath);
  // The reduction's value is supplied here and not computed from the row. It is text, so
  // multiplying it by 2 has to fail.
  const std::vector<OwnedCell> results = {std::string("a,b")};
  const auto result = evaluate_with_reductions(*prepared.prepared, row, results);
  ASSERT_FALSE(result.has_value());
  const EvaluationDiagnostic built = build_evaluation_diagnostic(*result.error());
  const Diagnostic& diagnostic = std::get<Diagnostic>(built);
  // A wrong operand type that comes from a reduction has its own kind, separate from the
  // NumericInputType given for a plain field. The source entry then holds the text of the
  // reduction.
  EXPECT_EQ(diagnostic.code, DiagnosticKind::AggregateNumericOperand);
  EXPECT_EQ(static_cast<int>(diagnostic.code), 209);
  EXPECT_EQ(context_json(diagnostic),
            R"j({"actual":"str","expected":"numeric","expr":"STR_JOIN(s) * 2",)j"
            R"j("source":"STR_JOIN(s)"})j");
  EXPECT_EQ(describe_diagnostic_kind(diagnostic.code).rule,
            std::optional<std::string_view>("FORMULA-23"));
}

TEST(EvaluationDiagnostic, ReaderFailuresAreHandedBackUnchanged) {
  const TestRow row{{"f", testing::reader_failure("flag evaluation")}};
  // The failure needs a name that lives to the end of the test, because the built value refers
  // into it.
  const EvaluationFailure failure = failed("f = 1", BindingMode::Predicate, row);
  const EvaluationDiagnostic built = build_evaluation_diagnostic(failure);
  const auto* handed = std::get_if<std::reference_wrapper<const FieldReadFailure>>(&built);
  ASSERT_NE(handed, nullptr);
  // Comparing addresses proves that the same object is handed back and not an equal copy.
  EXPECT_EQ(&handed->get(), &std::get<evaluation_cause::ReadFailure>(failure.cause).failure);
  EXPECT_EQ(handed->get(), testing::reader_failure("flag evaluation"));
  // A reader's failure has no diagnostic kind of its own.
  EXPECT_FALSE(evaluation_diagnostic_kind(failure.cause).has_value());
}

TEST(OperandRouteText, NamesEveryStep) {
  // Predicate steps keep the name of their tag, while Unary, ValueLeft and ValueRight are written
  // as unary, left and right. The two sets stay distinct, so Left and left can be told apart. Item
  // adds its index in parentheses.
  const std::vector<std::pair<RouteStep, std::string>> steps = {
      {{RouteTag::Child}, "Child"},      {{RouteTag::Left}, "Left"},
      {{RouteTag::Right}, "Right"},      {{RouteTag::Value}, "Value"},
      {{RouteTag::Item, 0}, "Item(0)"},  {{RouteTag::Item, 12}, "Item(12)"},
      {{RouteTag::Lower}, "Lower"},      {{RouteTag::RepeatedValue}, "RepeatedValue"},
      {{RouteTag::Upper}, "Upper"},      {{RouteTag::Pattern}, "Pattern"},
      {{RouteTag::Unary}, "unary"},      {{RouteTag::ValueLeft}, "left"},
      {{RouteTag::ValueRight}, "right"},
  };
  for (const auto& [step, text] : steps) EXPECT_EQ(operand_route_segment_text(step), text);
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// Contexts built straight from causes: which carry "expr", and how floats
// without a JSON number are written.
TEST(ExpressionFailureContext, ExprEntryAndNonFiniteFloats) {
  // The causes are built by hand, which allows values that the evaluated cases above do not
  // produce, such as an infinite exponent.
  struct Case {
    EvaluationCause cause;
    const char* context;
  };
  const double infinity = std::numeric_limits<double>::infinity();
  // JSON has no infinity or NaN, so these floats are written as null and their keys stay in the
  // object. Among the predicate causes here, the dangling escape is the one that carries the
  // expression text.
  const Case cases[] = {
      {evaluation_cause::PredicateUnknownField{"X"}, R"j({"identifier":"X"})j"},
      {evaluation_cause::PredicateIncompatiblePair{ValueKind::Int, ValueKind::Str},
       R"j({"actual":"str","left_type":"int","right_type":"str"})j"},
      {evaluation_cause::PredicateExpectedText{ValueKind::Date},
       R"j({"actual":"date","expected":"str"})j"},
      {evaluation_cause::PredicateContainsExpectedText{ValueKind::Bool},
       R"j({"actual":"bool","expected":"str"})j"},
      {evaluation_cause::PredicateDanglingEscape{},
       R"j({"expr":"e","reason":"LIKE pattern has a dangling escape"})j"},
      {evaluation_cause::NumericUnknownField{"X"}, R"j({"expr":"e","identifier":"X"})j"},
      {evaluation_cause::Arithmetic{arithmetic_failure::InvalidPower{2.0, infinity, "e"}},
       R"j({"base":2.0,"exponent":null,"expr":"e"})j"},
      {evaluation_cause::Arithmetic{arithmetic_failure::InvalidProbability{
           std::numeric_limits<double>::quiet_NaN(), "e"}},
       R"j({"expr":"e","function":"NORM_INV","value":null})j"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_compact_json(JsonValue::object(build_expression_failure_context(c.cause, "e"))),
              c.context);
  }
  const auto entry = describe_expression_failure_kind(
      evaluation_cause::Arithmetic{arithmetic_failure::DivisionByZero{}});
  // The entry is optional, since a reader's failure has no kind, and has to be present before its
  // fields are read.
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->condition, "division_by_zero");
  EXPECT_EQ(entry->phase, Phase::Derivation);
}

}  // namespace
}  // namespace quelt
