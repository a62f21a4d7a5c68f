/*
 * Evaluates predicate texts against small in-memory rows and checks the three-valued answer or the
 * reported failure. Most tests are tables of text and expectation run through answer or
 * failure_of, which both go through truth and differ in which outcome they accept. Failures are
 * checked by cause and by route, the list of steps from the outermost node down to the operand
 * that failed. Some tests also count the reads a row has served, so they use a fresh row for each
 * count.
 */
#include "core/expression/truth_evaluator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/eval_support.h"

namespace quelt {
namespace {

using testing::describe;
using testing::route_texts;
using testing::TestRow;
using testing::truth;
using TV = TruthValue;

constexpr TV T = TV::True;
constexpr TV F = TV::False;
constexpr TV M = TV::Missing;

// Evaluates a predicate that must not fail.
TV answer(std::string_view text, const TestRow& row) {
  auto result = truth(text, row);
  if (!result) {
    ADD_FAILURE() << text << " failed";
    // Missing is also a legitimate answer, so a case that expects it would pass the comparison;
    // the failure recorded above is what marks the test.
    return M;
  }
  return *result;
}

// Evaluates a predicate that must fail.
EvaluationFailure failure_of(std::string_view text, const TestRow& row) {
  auto result = truth(text, row);
  if (result) {
    ADD_FAILURE() << text << " answered " << describe(*result);
    // An empty failure lets the caller's checks run on after the recorded one.
    return {};
  }
  return *result.error();
}

TEST(ThreeValuedLogic, TruthTablesOfNotAndOr) {
  // This order is also the index order of the tables and of cells below, so the four must change
  // together.
  const TV all[] = {T, F, M};
  // Expected AND and OR indexed [left][right] in the order T, F, M.
  const TV and_table[3][3] = {{T, F, M}, {F, F, F}, {M, F, M}};
  // TRUE on either side decides OR even against Missing, while FALSE with Missing stays Missing
  // because the unknown side could still be TRUE.
  const TV or_table[3][3] = {{T, T, T}, {T, F, M}, {T, M, M}};
  const TV not_table[3] = {F, T, M};
  // The same tables through the evaluator: l and r are 1 (TRUE), 2 (FALSE)
  // or missing (MISSING) in the comparison "= 1".
  const OwnedCell cells[] = {std::int64_t{1}, std::int64_t{2}, Missing{}};
  for (int l = 0; l < 3; ++l) {
    // The bare functions and the evaluated text are held against the same table, so an error in
    // how the evaluator passes operands shows up apart from an error in the logic itself.
    EXPECT_EQ(truth_not(all[l]), not_table[l]);
    const TestRow one{{"l", cells[l]}};
    EXPECT_EQ(answer("NOT (l = 1)", one), not_table[l]) << l;
    for (int r = 0; r < 3; ++r) {
      SCOPED_TRACE(describe(all[l]) + ", " + describe(all[r]));
      EXPECT_EQ(truth_and(all[l], all[r]), and_table[l][r]);
      EXPECT_EQ(truth_or(all[l], all[r]), or_table[l][r]);
      const TestRow row{{"l", cells[l]}, {"r", cells[r]}};
      EXPECT_EQ(answer("l = 1 AND r = 1", row), and_table[l][r]);
      EXPECT_EQ(answer("l = 1 OR r = 1", row), or_table[l][r]);
    }
  }
}

TEST(ThreeValuedLogic, MissingOperandsAndNullTests) {
  // An empty string is a value, not Missing, so "y IS NULL" is false below.
  const TestRow row{{"x", Missing{}}, {"y", std::string("")}};
  struct Case {
    const char* text;
    TV expected;
  };
  // Comparing with NULL gives Missing whatever the operator, while IS NULL and IS NOT NULL turn a
  // missing operand into a definite answer. NOT leaves Missing as it is, but FALSE AND and TRUE OR
  // still decide.
  const Case cases[] = {
      {"FALSE AND x = 1", F}, {"TRUE OR x = 1", T},       {"TRUE AND x = 1", M},
      {"FALSE OR x = 1", M},  {"NOT (x = 1)", M},         {"x = NULL", M},
      {"NULL <> 1", M},       {"x IS NULL", T},           {"x IS NOT NULL", F},
      {"y IS NULL", F},       {"y IS NOT NULL", T},       {"NOT NOT TRUE", T},
      {"(((x IS NULL)))", T}, {"NOT (x IS NOT NULL)", T}, {"FALSE", F},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.text, row), c.expected) << c.text;
}

TEST(ThreeValuedLogic, BothSidesAreAlwaysEvaluated) {
  // Reading the field bad fails, which shows whether the evaluator touched the right side at all.
  TestRow row{{"a", std::int64_t{1}}, {"bad", testing::reader_failure("frame read")}};
  // The left side decides, yet the right side's failure fails the whole.
  const EvaluationFailure and_failure = failure_of("FALSE AND bad = 1", row);
  EXPECT_TRUE(std::holds_alternative<evaluation_cause::ReadFailure>(and_failure.cause));
  // Read from the outside in: the right side of AND, then the left side of the comparison.
  EXPECT_EQ(route_texts(and_failure), (std::vector<std::string>{"Right", "Left"}));
  const EvaluationFailure or_failure = failure_of("a = 1 OR unknown = 1", row);
  // The name is not in the row, and this is reported although "a = 1" is already TRUE.
  EXPECT_EQ(or_failure.cause, EvaluationCause(evaluation_cause::PredicateUnknownField{"unknown"}));
}

TEST(Comparison, OrdersAcrossKinds) {
  // big is 2^53 + 1, which a double cannot hold; converted, it would equal 9007199254740992.0. max
  // is 2^63 - 1 and would likewise round up to 2^63. min is written as a subtraction because its
  // magnitude does not fit a signed 64-bit literal.
  const TestRow row{
      {"d1", CalendarDate{2020, 1, 2}},
      {"d2", CalendarDate{2020, 2, 1}},
      {"t1", DateTime{{2020, 1, 1}, 10, 0, 5}},
      {"t2", DateTime{{2020, 1, 1}, 10, 0, 4}},
      {"big", std::int64_t{9007199254740993}},
      {"max", std::int64_t{9223372036854775807}},
      {"min", std::int64_t{-9223372036854775807 - 1}},
  };
  struct Case {
    const char* text;
    TV expected;
  };
  // Integers and floats compare by exact value, and dates and datetimes by time order. Text
  // compares by bytes: 'B' is 0x42 and sorts before 'a' at 0x61, and 'é' starts with 0xC3 in
  // UTF-8, above 'z' at 0x7A. The last case also shows that dividing integers does not truncate.
  const Case cases[] = {
      {"1 = 1.0", T},
      {"1 < 1.5", T},
      {"2 > 1.5", T},
      {"-1 < -0.5", T},
      {"-1 = -1.0", T},
      {"0 = -0.0", T},
      {"big > 9007199254740992.0", T},  // the int is not rounded to a float
      {"big <> 9007199254740992.0", T},
      {"9007199254740992.0 < big", T},
      {"max < 9223372036854775808.0", T},
      {"min = -9223372036854775808.0", T},
      {"min > -9223372036854777856.0", T},
      {"'abc' < 'abd'", T},
      {"'ab' < 'abc'", T},
      {"'B' < 'a'", T},  // bytes, not collation
      {"'é' > 'z'", T},
      {"'abc' = 'abc'", T},
      {"'abc' >= 'abd'", F},
      {"d1 < d2", T},
      {"d1 = DATE '2020-01-02'", T},
      {"d2 <= DATE '2020-01-31'", F},
      {"t1 > t2", T},
      {"t2 = DATETIME '2020-01-01T10:00:04'", T},
      {"3 <> 3", F},
      {"3 <= 3", T},
      {"3 >= 4", F},
      {"1 + 1 = 2", T},
      {"7 / 2 = 3.5", T},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.text, row), c.expected) << c.text;
}

TEST(Comparison, PairsWithoutOrderFail) {
  const TestRow row{
      {"b1", true},
      {"b2", false},
      {"d", CalendarDate{2020, 1, 1}},
      {"t", DateTime{{2020, 1, 1}, 0, 0, 0}},
      {"s", std::string("1")},
      {"i", std::int64_t{1}},
      {"f", 1.0},
  };
  struct Case {
    const char* text;
    ValueKind left;
    ValueKind right;
  };
  // Even two booleans cannot be compared, a date is not widened to a datetime, and the text "1" is
  // not converted to a number.
  const Case cases[] = {
      {"b1 = b2", ValueKind::Bool, ValueKind::Bool},
      {"d = t", ValueKind::Date, ValueKind::DateTime},
      {"s = i", ValueKind::Str, ValueKind::Int},
      {"f < s", ValueKind::Float, ValueKind::Str},
      {"i > d", ValueKind::Int, ValueKind::Date},
      {"b1 <> 1", ValueKind::Bool, ValueKind::Int},
  };
  for (const Case& c : cases) {
    const EvaluationFailure failure = failure_of(c.text, row);
    // The pair keeps the operands in written order, so "f < s" reports Float, then Str.
    EXPECT_EQ(failure.cause,
              EvaluationCause(evaluation_cause::PredicateIncompatiblePair{c.left, c.right}))
        << c.text;
    // Both operands were read without trouble and the comparison at the root fails, so there is no
    // step to name.
    EXPECT_TRUE(failure.route.empty()) << c.text;
    EXPECT_FALSE(failure.span.has_value()) << c.text;
  }
  // Missing wins over any kind check.
  EXPECT_EQ(answer("b1 = NULL", row), M);
}

// A NaN float from a row source is no value: comparisons, IN and BETWEEN
// treat it as Missing, whether the reader hands it over or lends it.
TEST(Comparison, NaNFieldsReadAsMissing) {
  TestRow row{{"fnan", std::numeric_limits<double>::quiet_NaN()}, {"one", 1.0}};
  struct Case {
    const char* text;
    TV expected;
  };
  // Even "fnan = fnan" is Missing, not the FALSE that plain floating-point comparison gives. In
  // "one BETWEEN fnan AND 0" the lower test is Missing but 1 <= 0 is FALSE, and FALSE decides the
  // AND. In "one NOT BETWEEN 0 AND fnan" the tests give TRUE and Missing, so the result stays
  // Missing under NOT.
  const Case cases[] = {
      {"fnan = fnan", M},
      {"fnan <> fnan", M},
      {"fnan < 1", M},
      {"one >= fnan", M},
      {"fnan IS NULL", T},
      {"fnan IN (1, 2.5)", M},
      {"fnan NOT IN (fnan)", M},
      {"one IN (fnan, 1)", T},
      {"one IN (fnan, 2)", M},
      {"fnan BETWEEN 0 AND 2", M},
      {"one BETWEEN fnan AND 0", F},
      {"one NOT BETWEEN 0 AND fnan", M},
      {"fnan + 1 IS NULL", T},
  };
  for (const bool lend : {false, true}) {
    // The same row serves both passes; only the way it delivers its cells changes.
    row.lend_every_cell = lend;
    for (const Case& c : cases) EXPECT_EQ(answer(c.text, row), c.expected) << c.text << lend;
  }
}

TEST(InList, FoldsEveryItemWithOr) {
  const TestRow two{{"x", std::int64_t{2}}};
  const TestRow one{{"x", std::int64_t{1}}, {"y", std::string("text")}};
  // With x = 2 the items give FALSE for 1 and Missing for NULL, and OR makes that Missing. NOT IN
  // negates the result, so it is Missing as well and not TRUE.
  EXPECT_EQ(answer("x IN (1, NULL)", two), M);
  EXPECT_EQ(answer("x NOT IN (1, NULL)", two), M);
  EXPECT_EQ(answer("x IN (1, 2)", two), T);
  EXPECT_EQ(answer("x NOT IN (3, 4.0)", two), T);
  EXPECT_EQ(answer("x IN (2.0)", two), T);
  // Here 1 = 1 is TRUE, which outweighs the Missing from NULL.
  EXPECT_EQ(answer("x IN (1, NULL)", one), T);
  EXPECT_EQ(answer("NULL IN (1, 2)", one), M);
  // Every item is compared, even after a TRUE.
  const EvaluationFailure mixed = failure_of("x IN (1, y)", one);
  EXPECT_EQ(mixed.cause, EvaluationCause(evaluation_cause::PredicateIncompatiblePair{
                             ValueKind::Int, ValueKind::Str}));
  // Comparing with an item fails at the IN node itself and leaves the route empty, whereas an item
  // that cannot be evaluated adds its own step.
  EXPECT_TRUE(mixed.route.empty());
  const EvaluationFailure unknown = failure_of("x IN (1, 2, z)", one);
  // Items are counted from zero, so z, the third, is Item(2).
  EXPECT_EQ(route_texts(unknown), std::vector<std::string>{"Item(2)"});
}

TEST(Between, ReadsTheSubjectTwiceAndCombinesWithAnd) {
  const TestRow five{{"x", std::int64_t{5}}};
  EXPECT_EQ(answer("x BETWEEN 1 AND 10", five), T);
  // Bounds are not swapped: 5 >= 10 is FALSE, so a reversed range holds nothing.
  EXPECT_EQ(answer("x BETWEEN 10 AND 1", five), F);
  // The lower test is Missing and 5 <= 1 is FALSE, which gives FALSE. With 10 as the upper bound
  // in the next case the second test is TRUE, so Missing remains.
  EXPECT_EQ(answer("x BETWEEN NULL AND 1", five), F);
  EXPECT_EQ(answer("x BETWEEN NULL AND 10", five), M);
  EXPECT_EQ(answer("x BETWEEN 5 AND 5.0", five), T);
  EXPECT_EQ(answer("x NOT BETWEEN 1 AND 10", five), F);
  EXPECT_EQ(answer("x NOT BETWEEN 6 AND 10", five), T);
  EXPECT_EQ(answer("x NOT BETWEEN NULL AND 10", five), M);

  TestRow counted{{"x", std::int64_t{5}}};
  EXPECT_EQ(answer("x BETWEEN 1 AND 10", counted), T);
  // One read of x for each bound; the literal bounds read nothing from the row.
  EXPECT_EQ(counted.reads, 2);

  // An unknown subject fails under Value before the bounds are read.
  TestRow bounds{{"lo", std::int64_t{1}}};
  const EvaluationFailure failure = failure_of("z BETWEEN lo AND 10", bounds);
  EXPECT_EQ(route_texts(failure), std::vector<std::string>{"Value"});
  // Neither the unknown z nor the bound lo reached the row, so the failure came before any cell
  // was read.
  EXPECT_EQ(bounds.reads, 0);

  // A bound without order fails at the node; the low comparison comes first.
  const TestRow text{{"x", std::int64_t{5}}, {"s", std::string("a")}};
  const EvaluationFailure low = failure_of("x BETWEEN s AND DATE '2020-01-01'", text);
  EXPECT_EQ(low.cause, EvaluationCause(evaluation_cause::PredicateIncompatiblePair{
                           ValueKind::Int, ValueKind::Str}));
  EXPECT_TRUE(low.route.empty());
}

TEST(Like, MatchesWholeSubjects) {
  const TestRow row{};
  struct Case {
    const char* text;
    TV expected;
  };
  // The pattern must cover the whole subject: 'ab' does not match 'abc', and '____' needs exactly
  // four characters. The escape character makes the next one literal, so with ESCAPE '!' the
  // pattern 'a!%c' matches only the text a%c, and '!!' stands for a single '!'.
  const Case cases[] = {
      {"'abc' LIKE 'a%'", T},
      {"'abc' LIKE '_b_'", T},
      {"'' LIKE '%'", T},
      {"'' LIKE ''", T},
      {"'a' LIKE ''", F},
      {"'abc' LIKE 'A%'", F},
      {"'abc' LIKE 'ab'", F},
      {"'abc' LIKE '%c'", T},
      {"'abc' LIKE '%b%'", T},
      {"'abc' LIKE '____'", F},
      {"'aXbXc' LIKE 'a%b%c'", T},
      {"'déjà' LIKE 'd_j_'", T},  // "_" is one code point, not one byte
      {"'a%c' LIKE 'a!%c' ESCAPE '!'", T},
      {"'abc' LIKE 'a!%c' ESCAPE '!'", F},
      {"'a!c' LIKE 'a!!c' ESCAPE '!'", T},
      {"'a_c' LIKE 'a!_c' ESCAPE '!'", T},
      {"'abc' LIKE 'a!_c' ESCAPE '!'", F},
      {"'a%c' LIKE 'a%%c' ESCAPE '%'", T},  // the escape test comes first
      {"'abc' LIKE 'a%%c' ESCAPE '%'", F},
      {"'abc' NOT LIKE 'a%'", F},
      {"'abc' NOT LIKE 'b%'", T},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.text, row), c.expected) << c.text;
}

TEST(Like, MissingKindsAndDanglingEscapes) {
  const TestRow row{{"x", Missing{}},
                    {"i", std::int64_t{1}},
                    {"s", std::string("ab")},
                    {"p", std::string("ab!")}};
  EXPECT_EQ(answer("x LIKE i", row), M);  // Missing wins over the other side's kind
  EXPECT_EQ(answer("i LIKE x", row), M);
  EXPECT_EQ(answer("x NOT LIKE 'a%'", row), M);
  EXPECT_EQ(answer("s LIKE 'a_'", row), T);

  struct Case {
    const char* text;
    EvaluationCause cause;
  };
  // Either side may be the one that is not text, and the failure names that side's kind. p holds
  // "ab!", where the escape character comes last with nothing after it to escape; a pattern from a
  // field and one from a literal report this alike. NOT does not alter the failure.
  const Case cases[] = {
      {"i LIKE 'a%'", evaluation_cause::PredicateExpectedText{ValueKind::Int}},
      {"s LIKE i", evaluation_cause::PredicateExpectedText{ValueKind::Int}},
      {"i LIKE s", evaluation_cause::PredicateExpectedText{ValueKind::Int}},
      {"s LIKE p ESCAPE '!'", evaluation_cause::PredicateDanglingEscape{}},
      {"s LIKE ('ab!') ESCAPE '!'", evaluation_cause::PredicateDanglingEscape{}},
      {"s NOT LIKE ('ab!') ESCAPE '!'", evaluation_cause::PredicateDanglingEscape{}},
  };
  for (const Case& c : cases) {
    const EvaluationFailure failure = failure_of(c.text, row);
    EXPECT_EQ(failure.cause, c.cause) << c.text;
    EXPECT_TRUE(failure.route.empty()) << c.text;
  }
  // Without an ESCAPE clause "!" is an ordinary character.
  EXPECT_EQ(answer("'ab!' LIKE p", row), T);
  // A dangling literal pattern is reported only when a text subject reaches it.
  EXPECT_EQ(answer("x LIKE ('ab!') ESCAPE '!'", row), M);
}

// The second argument works as a regular expression, not as plain text: '^' ties the match to the
// start and '[0-9]' is a character class. The function name is accepted in either letter case.
TEST(StrContains, SearchesAnywhereInText) {
  const TestRow row{{"x", Missing{}}, {"i", std::int64_t{1}}, {"s", std::string("Hello, world")}};
  EXPECT_EQ(answer("STR_CONTAINS(s, 'o, w')", row), T);
  EXPECT_EQ(answer("str_contains(s, '^Hel')", row), T);
  // "world" occurs in the text, but not at its start.
  EXPECT_EQ(answer("STR_CONTAINS(s, '^world')", row), F);
  EXPECT_EQ(answer("STR_CONTAINS(s, '[0-9]')", row), F);
  EXPECT_EQ(answer("STR_CONTAINS(x, 'a')", row), M);
  EXPECT_EQ(answer("NOT STR_CONTAINS(s, 'xyz')", row), T);
  const EvaluationFailure failure = failure_of("TRUE AND STR_CONTAINS(i, 'a')", row);
  EXPECT_EQ(failure.cause,
            EvaluationCause(evaluation_cause::PredicateContainsExpectedText{ValueKind::Int}));
  // The only step is the right side of AND. The argument was read without trouble and the call
  // rejected its kind, so no step leads into the argument.
  EXPECT_EQ(route_texts(failure), std::vector<std::string>{"Right"});
}

TEST(OperandRoute, NamesThePathToTheFailingOperand) {
  const TestRow row{{"a", std::int64_t{1}}, {"b", std::int64_t{-1}}};
  struct Case {
    const char* text;
    std::vector<std::string> route;
  };
  // Predicate nodes add capitalized steps and value expressions add lowercase ones. In "a +
  // SQRT(b) > 0" the route goes left of '>' and right of '+' and stops there, because SQRT itself
  // fails on -1. In "ABS(x) > 0" the unknown x fails inside the call, so the call adds "unary".
  const Case cases[] = {
      {"x = 1", {"Left"}},
      {"1 = x", {"Right"}},
      {"a = 1 AND x = 1", {"Right", "Left"}},
      {"NOT (a = 1 AND x = 1)", {"Child", "Right", "Left"}},
      {"x IS NULL", {"Value"}},
      {"a BETWEEN 0 AND x", {"Upper"}},
      {"a BETWEEN x AND 2", {"Lower"}},
      {"'a' LIKE x", {"Pattern"}},
      {"a + SQRT(b) > 0", {"Left", "right"}},
      {"ABS(x) > 0", {"Left", "unary"}},
      {"POWER(a, x) > 0", {"Left", "right"}},
      {"a IN (1, -x)", {"Item(1)", "unary"}},
  };
  for (const Case& c : cases) EXPECT_EQ(route_texts(failure_of(c.text, row)), c.route) << c.text;
}

TEST(OperandRoute, ValueFailuresKeepTheirSpan) {
  const TestRow row{{"a", std::int64_t{1}}, {"b", std::int64_t{-1}}};
  const std::string text = "a + SQRT(b) > 0";
  const EvaluationFailure failure = failure_of(text, row);
  // Stops the test here on another cause, since std::get below would throw.
  ASSERT_TRUE(std::holds_alternative<evaluation_cause::Arithmetic>(failure.cause));
  EXPECT_TRUE(std::holds_alternative<arithmetic_failure::SqrtOfNegative>(
      std::get<evaluation_cause::Arithmetic>(failure.cause).failure));
  ASSERT_TRUE(failure.span.has_value());
  // The span is half-open and counts from the start of the whole expression: here it runs from 4
  // to 11, covering the failing call and not the comparison around it.
  EXPECT_EQ(text.substr(failure.span->start, failure.span->end - failure.span->start), "SQRT(b)");
  EXPECT_EQ(failure.expression, text);
  EXPECT_EQ(failure.spec_path, "columns.X.derivation");
  // A truth-evaluator failure has none.
  EXPECT_FALSE(failure_of("x = 1", row).span.has_value());
}

TEST(Preparation, ResolvesEachNameOnceAndReadsPerRow) {
  TestRow first{{"x", std::int64_t{1}}};
  // The names are resolved against the first row only; the later rows are evaluated with this same
  // prepared expression and no further preparation.
  const testing::Prepared prepared =
      testing::prepare("x = 1 OR x = 2", BindingMode::Predicate, first);
  EXPECT_EQ(evaluate_truth_expression(*prepared.prepared, first).value(), T);
  // Another row of the same source: same slots, new values.
  TestRow second{{"x", std::int64_t{2}}};
  EXPECT_EQ(evaluate_truth_expression(*prepared.prepared, second).value(), T);
  TestRow third{{"x", std::int64_t{3}}};
  EXPECT_EQ(evaluate_truth_expression(*prepared.prepared, third).value(), F);
  // Resolving x once does not merge its reads: each of its two occurrences reads the cell again.
  // This row took no part in the preparation, so the count comes from the evaluation alone.
  EXPECT_EQ(third.reads, 2);
}

TEST(CompareOperands, AnswersEachOperator) {
  // An integer against a float, so each operator is also checked across the two numeric kinds.
  const CellRef one = std::int64_t{1};
  const CellRef two = 2.0;
  const TV expected[] = {F, T, T, T, F, F};  // = <> < <= > >=
  // The cast relies on the enumerators being numbered 0 to 5 in the order of the table above;
  // reordering the enum would break the match.
  for (int op = 0; op < 6; ++op) {
    EXPECT_EQ(compare_operands(static_cast<ComparisonOperator>(op), one, two).value(), expected[op])
        << op;
    // A missing right side gives Missing for each operator, including <>.
    EXPECT_EQ(compare_operands(static_cast<ComparisonOperator>(op), one, Missing{}).value(), M);
  }
}

}  // namespace
}  // namespace quelt
