/*
 * Checks which type findings an expression raises before any row is read. Each case text is bound
 * in a predicate, value or aggregate mode, its findings are collected against a type scope, and
 * their printed records are compared with the expected list, order included. The same helpers
 * serve scopes for base rows, aggregates and pairs, so the cases differ mainly in how a name gets
 * its type. A name without a known type raises nothing, and one test shows that evaluation reports
 * unknown names instead.
 */
#include "core/expression/typing_drivers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/expression/binder.h"
#include "core/expression/typing_scope.h"
#include "core/expression/expression_typing.h"
#include "core/expression/relation_scope.h"
#include "core/expression/value_type.h"
#include "support/eval_support.h"

namespace quelt {
namespace {

// A text that does not bind is recorded as a failure without stopping the test, and an empty
// expression comes back. Callers that go on to use the tree should allow for one with no nodes.
BoundExpression bind_for_typing(std::string_view text, BindingMode mode) {
  auto bound = bind_expression(text, mode, "columns.X.derivation");
  EXPECT_TRUE(bound.has_value()) << text;
  return bound ? std::move(*bound) : BoundExpression{};
}

std::vector<std::string> finding_texts(const std::vector<TypeFinding>& findings) {
  std::vector<std::string> out;
  for (const TypeFinding& finding : findings) out.push_back(record_text(finding));
  return out;
}

// The scope is a function-local static, so the returned reference stays valid for the whole run. X
// is listed without a type while UNKNOWN is not listed at all; the cases use both to show that
// neither raises a finding.
const BaseRowScope& typing_row_scope() {
  static const BaseRowScope scope = {
      {"AGE", ValueType::Int},   {"A", ValueType::Int},         {"B", ValueType::Int},
      {"AVAL", ValueType::Float}, {"NAME", ValueType::Str},     {"ADT", ValueType::Date},
      {"ADTM", ValueType::DateTime}, {"FLAG", ValueType::Bool}, {"X", std::nullopt}};
  return scope;
}

struct TypingCase {
  const char* text;
  BindingMode mode;
  std::vector<std::string> expected;
};

// Compares whole lists, so an extra, missing or reordered finding fails the case. The case text is
// printed with the failure, because all cases share this one assertion.
void expect_findings(const std::vector<TypingCase>& cases, const ValueTypeScope& scope,
                     bool qualified_names = false) {
  for (const TypingCase& c : cases) {
    const BoundExpression bound = bind_for_typing(c.text, c.mode);
    // The bind failure has already been reported, so the case is skipped instead of collecting
    // findings from an empty tree.
    if (bound.tree.nodes.empty()) continue;
    EXPECT_EQ(finding_texts(collect_scope_type_findings(bound, scope, qualified_names)), c.expected)
        << c.text;
  }
}

constexpr BindingMode kP = BindingMode::Predicate;
constexpr BindingMode kV = BindingMode::Value;
constexpr BindingMode kA = BindingMode::Aggregate;

TEST(ExpressionTyping, FindingsOfPredicatesAndValues) {
  // A route leads from the root to the predicate at fault: in the NOT case, Child enters the
  // negated group and Right picks the LIKE side of the OR. An empty route means the root itself.
  // BETWEEN checks each bound against the operand, so two bad bounds give two findings, and a NAME
  // misused twice in arithmetic is reported once.
  const std::vector<TypingCase> cases = {
      {"AGE > 'x'", kP, {R"f(PredicateIncompatiblePair { left: Int, right: Str, route: [] })f"}},
      {"AGE > 1.5", kP, {}},
      {"AGE + 1 > 'x'", kP, {R"f(PredicateIncompatiblePair { left: Int, right: Str, route: [] })f"}},
      {"ADT = ADTM",
       kP,
       {R"f(PredicateIncompatiblePair { left: Date, right: DateTime, route: [] })f"}},
      {"ADT = DATE '2020-01-01'", kP, {}},
      // Bools have no order, in typing as in evaluation.
      {"FLAG = FLAG", kP, {R"f(PredicateIncompatiblePair { left: Bool, right: Bool, route: [] })f"}},
      {"AGE = NULL", kP, {}},
      {"AGE > 1e999", kP, {}},
      {"X > 'x' AND UNKNOWN = ADT", kP, {}},
      {"NOT (A = 1 OR B LIKE 'x%')",
       kP,
       {R"f(PredicateExpectedText { type: Int, route: [Child, Right] })f"}},
      {"NAME LIKE AGE", kP, {R"f(PredicateExpectedText { type: Int, route: [] })f"}},
      {"A IN (1, 'b', 3)", kP, {R"f(PredicateIncompatiblePair { left: Int, right: Str, route: [] })f"}},
      {"AGE BETWEEN 'a' AND ADT",
       kP,
       {R"f(PredicateIncompatiblePair { left: Int, right: Str, route: [] })f",
        R"f(PredicateIncompatiblePair { left: Int, right: Date, route: [] })f"}},
      // The string stands in a numeric position; the side that mentions it
      // has no type, so no pair finding follows.
      {"AGE + 'x' > 3", kP, {R"f(NumericInputType { type: Str, text: "'x'" })f"}},
      {"NAME + 1 = 'x' OR ADT IS NULL", kP, {R"f(NumericInputType { type: Str, text: "NAME" })f"}},
      {"STR_CONTAINS(AGE, '1')", kP, {R"f(PredicateContainsExpectedText { type: Int, route: [] })f"}},
      {"STR_CONTAINS(NAME, '1') AND STR_CONTAINS(X, 'a')", kP, {}},
      {"ABS(NAME) + NAME * 2", kV, {R"f(NumericInputType { type: Str, text: "NAME" })f"}},
      {"NAME", kV, {}},
      {"ADT + 1", kV, {R"f(NumericInputType { type: Date, text: "ADT" })f"}},
      {"DATE '2020-01-31' + 1",
       kV,
       {R"f(NumericInputType { type: Date, text: "DATE '2020-01-31'" })f"}},
      {"ADTM - ADT + (FLAG)",
       kV,
       {R"f(NumericInputType { type: DateTime, text: "ADTM" })f",
        R"f(NumericInputType { type: Date, text: "ADT" })f",
        R"f(NumericInputType { type: Bool, text: "FLAG" })f"}},
      {"X + AVAL * -AGE", kV, {}},
  };
  expect_findings(cases, BaseRowTypeScope(typing_row_scope()));
}

// An unknown name raises nothing in typing; evaluation reports it, as a
// comparison operand and inside arithmetic under different kinds.
TEST(ExpressionTyping, UnknownNamesAreLeftToEvaluation) {
  const testing::TestRow row{{"I", std::int64_t{1}}};
  struct Case {
    const char* text;
    EvaluationCause cause;
  };
  const Case cases[] = {
      {"Z = 2", evaluation_cause::PredicateUnknownField{"Z"}},
      {"Z + 1 = 2", evaluation_cause::NumericUnknownField{"Z"}},
  };
  for (const Case& c : cases) {
    // Typing must stay silent here, or the same unknown name would be reported by both stages.
    EXPECT_TRUE(collect_type_findings(bind_for_typing(c.text, kP), typing_row_scope(), false).empty()) << c.text;
    const TruthResult result = testing::truth(c.text, row);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error()->cause, c.cause) << c.text;
  }
}

TEST(ExpressionTyping, IdentifierNamesOnceInOrderOfFirstAppearance) {
  // B and A.X each occur twice but are kept once, at their first place. The function name ABS is
  // not an identifier and does not appear in the result.
  const BoundExpression bound = bind_for_typing("B + ABS(A.X) * B - (C + A.X)", kV);
  const std::vector<std::string_view> names = collect_identifier_names(bound, bound.tree.root);
  EXPECT_EQ(names, (std::vector<std::string_view>{"B", "A.X", "C"}));
}

// Aggregate scope: TERM and GRP str, AVAL float, AE.TERM str, DSTR a str
// derived entry, FAR a position past both lists.
AggregateScope aggregate_scope() {
  AggregateScope scope;
  scope.names = {{"TERM", 0}, {"AVAL", 1}, {"GRP", 2}, {"AE.TERM", 0}, {"DSTR", 3}, {"FAR", 9}};
  scope.source_column_types = {ColumnType::Str, ColumnType::Float, ColumnType::Str};
  // Derived entries are numbered after the source columns: with three source columns, position 3
  // is derived entry 0, which is how DSTR gets Str. Only four positions exist, so FAR at 9 has no
  // type.
  scope.derived_column_types = std::vector<std::optional<ColumnType>>{ColumnType::Str};
  return scope;
}

TEST(TypingDrivers, AggregateFindings) {
  // One mistake gives one finding. SUM(TERM) + 1 reports the reducer's input but not the sum
  // around it, and SUM(TERM + 1) reports TERM but not the reducer. Repeating STR_JOIN(TERM) in the
  // arithmetic adds no second finding. A text reduction may stand alone at the root, whereas a
  // bare text identifier such as GRP may not.
  const std::vector<TypingCase> cases = {
      {"STR_JOIN(TERM)", kA, {}},
      {"STR_JOIN(TERM) / COUNT(TERM)",
       kA,
       {R"f(AggregateNumericOperand { type: Str, text: "STR_JOIN(TERM)" })f"}},
      {"STR_JOIN(TERM) / COUNT(TERM) + STR_JOIN(TERM)",
       kA,
       {R"f(AggregateNumericOperand { type: Str, text: "STR_JOIN(TERM)" })f"}},
      {"SUM(TERM)", kA, {R"f(ReducerInputType { reducer: Sum, type: Str, text: "TERM" })f"}},
      {"SUM(TERM) + 1", kA, {R"f(ReducerInputType { reducer: Sum, type: Str, text: "TERM" })f"}},
      {"COUNT(TERM)", kA, {}},
      {"MAX(TERM)", kA, {}},
      {"MAX(TERM) + 1", kA, {R"f(AggregateNumericOperand { type: Str, text: "MAX(TERM)" })f"}},
      {"SUM(TERM + 1)", kA, {R"f(NumericInputType { type: Str, text: "TERM" })f"}},
      {"SUM(AVAL) / GRP", kA, {R"f(AggregateNumericOperand { type: Str, text: "GRP" })f"}},
      {"GRP", kA, {R"f(AggregateNumericOperand { type: Str, text: "GRP" })f"}},
      {"COUNT(AE.*) / 2", kA, {}},
      {"SUM(DSTR)", kA, {R"f(ReducerInputType { reducer: Sum, type: Str, text: "DSTR" })f"}},
      {"SUM(FAR) + SUM(UNLISTED)", kA, {}},
      {"SUM(AE.TERM)", kA, {R"f(ReducerInputType { reducer: Sum, type: Str, text: "AE.TERM" })f"}},
  };
  const AggregateScope scope = aggregate_scope();
  expect_findings(cases, AggregateTypeScope(scope));
  // With the last argument true, the qualified AE.TERM raises nothing, although the same text
  // gives a reducer finding in the table above, where that argument is false.
  EXPECT_TRUE(collect_type_findings_for_aggregates(bind_for_typing("SUM(AE.TERM)", kA), scope, true).empty());
}

// Every reducer over a column of no numeric type (S) and of a numeric type
// (I), alone and inside arithmetic.
TEST(TypingDrivers, ReducerMatrix) {
  struct Row {
    const char* reducer;
    const char* variant;
    const char* alone;   // over S, the root reduction
    const char* inside;  // over S, in R(S) + 1
    bool int_inside;     // over I, in R(I) + 1: the STR_JOIN finding stays
  };
  // "R": ReducerInputType; "O": AggregateNumericOperand; "": none.
  const Row rows[] = {
      {"SUM", "Sum", "R", "R", false},        {"COUNT", "Count", "", "", false},
      {"MIN", "Min", "", "O", false},         {"MAX", "Max", "", "O", false},
      {"MEAN", "Mean", "R", "R", false},      {"ONLY", "Only", "", "O", false},
      {"STR_JOIN", "StrJoin", "", "O", true}, {"MEDIAN", "Median", "R", "R", false},
      {"Q1", "Q1", "R", "R", false},          {"Q3", "Q3", "R", "R", false},
      {"QUANTILE", "Quantile", "R", "R", false}, {"STDDEV", "StdDev", "R", "R", false},
      {"VARIANCE", "Variance", "R", "R", false}, {"GEOMEAN", "GeoMean", "R", "R", false},
  };
  AggregateScope scope;
  scope.names = {{"S", 0}, {"I", 1}};
  // S is a Date, not a Str, so the type that STR_JOIN produces can be told apart from the type of
  // the column it reads.
  scope.source_column_types = {ColumnType::Date, ColumnType::Int};
  const AggregateTypeScope types(scope);
  // Builds the wanted text from the form letter. An R finding quotes the reducer's argument, which
  // here is S, while an O finding quotes the whole reduction, such as MAX(S). Any other form means
  // an empty list.
  const auto expected = [](const char* form, const char* variant, const std::string& text,
                           const char* type) -> std::vector<std::string> {
    if (std::string(form) == "R") {
      return {std::string("ReducerInputType { reducer: ") + variant + ", type: " + type +
              ", text: \"S\" }"};
    }
    if (std::string(form) == "O") {
      return {std::string("AggregateNumericOperand { type: ") + type + ", text: \"" + text + "\" }"};
    }
    return {};
  };
  for (const Row& row : rows) {
    const std::string reducer = row.reducer;
    const std::string over_s = reducer + "(S)";
    const std::string over_i = reducer + "(I)";
    const bool str_join = reducer == "STR_JOIN";
    EXPECT_EQ(finding_texts(collect_scope_type_findings(bind_for_typing(over_s, kA), types, false)),
              expected(row.alone, row.variant, over_s, "Date"))
        << over_s;
    // MIN, MAX and ONLY keep the type of their column, so MAX(S) + 1 reports a Date. STR_JOIN
    // gives text whatever it reads, so its operand is reported as Str.
    EXPECT_EQ(finding_texts(collect_scope_type_findings(bind_for_typing(over_s + " + 1", kA), types, false)),
              expected(row.inside, row.variant, over_s, str_join ? "Str" : "Date"))
        << over_s << " + 1";
    EXPECT_TRUE(collect_scope_type_findings(bind_for_typing(over_i, kA), types, false).empty()) << over_i;
    // Only the count is checked here. An Int column suits the other reducers inside arithmetic,
    // but STR_JOIN(I) is still text, so STR_JOIN(I) + 1 leaves one finding.
    EXPECT_EQ(collect_scope_type_findings(bind_for_typing(over_i + " + 1", kA), types, false).size(),
              row.int_inside ? 1u : 0u)
        << over_i << " + 1";
  }
}

TEST(TypingDrivers, PairScopeKnowsOnlyQualifiedSideColumns) {
  PairScope scope;
  scope.first = {"L", {{"NAME", ColumnType::Str}, {"AGE", ColumnType::Int}}};
  scope.second = {"R", {{"AGE", ColumnType::Float}, {"ANY", std::nullopt}}};
  // Only a known side name followed by a column of that side has a type. The bare NAME, the
  // unknown side Q and the column NAME, which R lacks, are all untyped and raise nothing. L.AGE =
  // R.AGE is accepted because Int and Float compare.
  const std::vector<TypingCase> cases = {
      {"L.NAME > 1 AND NAME > 1",
       kP,
       {R"f(PredicateIncompatiblePair { left: Str, right: Int, route: [Left] })f"}},
      {"L.AGE = R.AGE AND R.ANY = 'x' AND Q.AGE = 'x' AND R.NAME = 1", kP, {}},
  };
  expect_findings(cases, PairTypeScope(scope));
  // Positions are in the pair record: the second side's after the first's.
  EXPECT_EQ(lookup_pair_reference(scope, "R.AGE")->position, 2u);
  // The first side has two columns, so its AGE is at position 1 and the second side's AGE lands at
  // 2 + 0 = 2.
  EXPECT_EQ(lookup_pair_reference(scope, "L.AGE")->position, 1u);
  EXPECT_FALSE(lookup_pair_reference(scope, "AGE").has_value());
}

TEST(TypingDrivers, DriverAndRelationScopes) {
  TypingScope binding;
  binding.bare_names = {{"AGE", {0, ColumnType::Int}}, {"NAME", {1, ColumnType::Str}}};
  EXPECT_EQ(finding_texts(collect_type_findings_for_drivers(bind_for_typing("AGE > NAME", kP), binding, false)),
            (std::vector<std::string>{
                R"f(PredicateIncompatiblePair { left: Int, right: Str, route: [] })f"}));

  RelationScope relation;
  // The dotted B.DT is one whole key in the relation names, unlike in the binding scope, where a
  // qualifier is split off.
  relation.names = {{"AGE", relation_name::DrivingColumn{0}},
                    {"B.DT", relation_name::RelatedColumn{0}}};
  relation.driving_column_type = [](std::uint64_t) { return std::optional(ColumnType::Int); };
  // Source number 0 and column 1 select the Date of the single source. Column 0 would give Str, so
  // the expected finding also shows that the column number is used.
  relation.relations = {{true, 0, 1}};
  relation.sources = {{ColumnType::Str, ColumnType::Date}};
  EXPECT_EQ(finding_texts(collect_type_findings_for_relations(bind_for_typing("AGE < B.DT", kP), relation, false)),
            (std::vector<std::string>{
                R"f(PredicateIncompatiblePair { left: Int, right: Date, route: [] })f"}));
}

}  // namespace
}  // namespace quelt
