/*
 * Checks what evaluating an expression yields: a number, Missing, or a failure with its cause,
 * route and text span. Rows are small in-memory tables, and the expression is bound and prepared
 * against one before it is evaluated. For aggregates the reduction results are supplied by the
 * test, in the order of the reductions in the text, so evaluation can be checked apart from the
 * reducing. The last part replaces the row with an accessor over related rows, whose answers
 * depend on which row is current.
 */
#include "core/expression/value_evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/expression/aggregate_row_access.h"
#include "core/internal_error.h"
#include "support/eval_support.h"

namespace quelt {
namespace {

using testing::describe;
using testing::numeric;
using testing::route_texts;
using testing::TestRow;

// The integer range is not symmetric: kMin has no positive counterpart, so negating it or taking
// its absolute value overflows. Several cases below rely on this.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Floats compare by bits, so that the sign of zero counts.
bool same_evaluated_value(const NumericValue& a, const NumericValue& b) {
  // The alternatives must match first, so an integer 3 and a float 3.0 count as different. That
  // lets the tables check the result's type as well as its value.
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<double>(&a)) {
    return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(std::get<double>(b));
  }
  return a == b;
}

// An unexpected success is recorded as a test failure and an empty failure is returned, so the
// caller's later checks can run without dereferencing an error that is not there.
EvaluationFailure value_failure_of(const ValueResult& result) {
  if (result) {
    ADD_FAILURE() << "answered " << describe(*result);
    return {};
  }
  return *result.error();
}

// The cut of the expression text that a failure's span covers.
std::string span_text(const EvaluationFailure& failure) {
  if (!failure.span) return "<none>";
  // The span is half-open, from start up to but not including end, and counts from the beginning
  // of the whole expression text.
  return failure.expression.substr(failure.span->start, failure.span->end - failure.span->start);
}

// The cause must be an arithmetic one; for any other alternative std::get throws, which fails the
// test. The reference points into the given failure, so that has to outlive its use.
const ArithmeticFailure& arithmetic_of(const EvaluationFailure& failure) {
  return std::get<evaluation_cause::Arithmetic>(failure.cause).failure;
}

TEST(ValueEvaluation, ComputesNumbers) {
  const TestRow row{
      {"X", std::int64_t{7}}, {"Y", std::int64_t{2}}, {"MIN", kMin}, {"F", 2.5}, {"N", Missing{}}};
  struct Case {
    const char* text;
    NumericValue expected;
  };
  // Whether an expected value is written as an integer or a float is part of the check. 7 / 2
  // gives the float 3.5 and 7 * 2 stays an integer. CEIL and TRUNC of -0.5 give positive zero,
  // while SQRT(-0.0) keeps its sign. NULLIF(3, 4.0) turns the 3 into 3.0 because the other
  // argument is a float. A float result that is not finite becomes Missing, unlike an integer
  // overflow, which is a failure.
  const Case cases[] = {
      {"7 / 2", 3.5},
      {"7 * 2", std::int64_t{14}},
      {"MOD(7, 2)", std::int64_t{1}},
      {"MOD(-7, 2)", std::int64_t{-1}},
      {"MOD(MIN, -1)", std::int64_t{0}},  // never traps
      {"MOD(7.5, 2)", 1.5},
      {"X - Y * 3", std::int64_t{1}},
      {"(X + Y) * 2", std::int64_t{18}},
      {"X / Y", 3.5},
      {"X + F", 9.5},
      {"-X", std::int64_t{-7}},
      {"+MIN", kMin},
      {"-F", -2.5},
      {"-(-F)", 2.5},
      {"NULL * 3", Missing{}},
      {"N + 1", Missing{}},
      {"1e308 * 10", Missing{}},  // not finite
      {"abs(-5)", std::int64_t{5}},
      {"Abs(-5)", std::int64_t{5}},
      {"ABS(-2.5)", 2.5},
      {"CEIL(2)", 2.0},
      {"CEIL(-0.5)", 0.0},
      {"FLOOR(-0.5)", -1.0},
      {"TRUNC(-0.5)", 0.0},
      {"TRUNC(-0.0)", 0.0},
      {"CEIL(1e300)", 1e300},
      {"SQRT(2)", 1.4142135623730951},
      {"SQRT(-0.0)", -0.0},
      {"POWER(10, 400)", Missing{}},
      {"POWER(-8, 3)", -512.0},
      {"POWER(0, 0)", 1.0},
      {"EXP(710)", Missing{}},
      {"LN(1)", 0.0},
      {"LOG10(1000)", 3.0},
      {"NORM_CDF(0)", 0.5},
      {"NORM_INV(0.5)", 0.0},
      {"NULLIF(2, 3)", std::int64_t{2}},
      {"NULLIF(2, 2.0)", Missing{}},
      {"NULLIF(3, 4.0)", 3.0},
      {"NULLIF(1, NULL)", std::int64_t{1}},
      {"NULLIF(N, 1)", Missing{}},
  };
  for (const Case& c : cases) {
    const ValueResult result = numeric(c.text, row);
    // Stops the test on a failure, since the next line dereferences the result.
    ASSERT_TRUE(result.has_value()) << c.text;
    EXPECT_TRUE(same_evaluated_value(*result, c.expected))
        << c.text << ": " << describe(*result) << " wanted " << describe(c.expected);
  }
}

TEST(ValueEvaluation, FloatTypedNullifCallsGiveFloats) {
  const TestRow row{};
  const testing::Prepared plain = testing::prepare("NULLIF(2, 3) + 1", BindingMode::Value, row);
  EXPECT_TRUE(
      same_evaluated_value(evaluate_numeric_expression(*plain.prepared, row).value(), std::int64_t{3}));

  testing::Prepared typed = testing::prepare("NULLIF(2, 3) + 1", BindingMode::Value, row);
  // Marks the call by its node index after the expression has been prepared, so evaluation has to
  // see entries added that late. The marked call yields 2.0 instead of 2, and adding 1 then gives
  // 3.0 where the unmarked expression gives the integer 3.
  for (NodeIndex i = 0; i < typed.bound->tree.nodes.size(); ++i) {
    if (typed.bound->tree.nodes[i].kind() == ExpressionNodeKind::Call) {
      typed.bound->float_nullif_calls.push_back(i);
    }
  }
  EXPECT_TRUE(same_evaluated_value(evaluate_numeric_expression(*typed.prepared, row).value(), 3.0));
}

TEST(ValueEvaluation, IntegerOverflowCarriesTheExactResult) {
  const TestRow row{{"X", kMin}, {"M", kMax}};
  struct Case {
    const char* text;
    // The exact results lie outside 64 bits, so they are computed in 128. Each operand is widened
    // before the arithmetic; negating kMin first would overflow in the test itself.
    __int128 exact;
    const char* span;
  };
  const Case cases[] = {
      {"-X", -static_cast<__int128>(kMin), "-X"},
      {"ABS(X)", -static_cast<__int128>(kMin), "ABS(X)"},
      {"M + 1", static_cast<__int128>(kMax) + 1, "M + 1"},
      {"1 + M * 2", static_cast<__int128>(kMax) * 2, "M * 2"},
      {"X - 1", static_cast<__int128>(kMin) - 1, "X - 1"},
  };
  for (const Case& c : cases) {
    const EvaluationFailure failure = value_failure_of(numeric(c.text, row));
    const auto* overflow =
        std::get_if<arithmetic_failure::IntegerOverflow>(&arithmetic_of(failure));
    ASSERT_NE(overflow, nullptr) << c.text;
    EXPECT_TRUE(overflow->value == c.exact) << c.text;
    // The failure names the whole expression, while its span covers just the operation that
    // overflowed: for 1 + M * 2 that is M * 2.
    EXPECT_EQ(overflow->expression, c.text);
    EXPECT_EQ(span_text(failure), c.span);
  }
}

TEST(ValueEvaluation, FailuresAreRecordedWhereDetected) {
  const TestRow row{{"A", std::int64_t{1}},
                    {"B", std::int64_t{-1}},
                    {"S", std::string("text")},
                    {"D", CalendarDate{2020, 1, 1}},
                    {"T", true}};
  struct Case {
    const char* text;
    EvaluationCause cause;
    std::vector<std::string> route;
    const char* span;
  };
  // The route leads from the root to the node that failed and is empty when that is the root. In A
  // + SQRT(B) it stops at the SQRT call, because the call rejects its argument, but in ABS(Z) it
  // goes on to Z, because reading Z fails. With B = -1, B + 1 is 0 and the division fails.
  // NORM_INV(A) with A = 1 shows that a probability of exactly 1 is refused.
  const Case cases[] = {
      {"A + SQRT(B)",
       evaluation_cause::Arithmetic{arithmetic_failure::SqrtOfNegative{"A + SQRT(B)"}},
       {"right"},
       "SQRT(B)"},
      {"ABS(Z)", evaluation_cause::NumericUnknownField{"Z"}, {"unary"}, "Z"},
      {"S + 1", evaluation_cause::NumericInputType{ValueKind::Str, "S"}, {"left"}, "S"},
      {"1 - D", evaluation_cause::NumericInputType{ValueKind::Date, "D"}, {"right"}, "D"},
      {"-T", evaluation_cause::NumericInputType{ValueKind::Bool, "T"}, {"unary"}, "T"},
      {"'a' + 1", evaluation_cause::NumericInputType{ValueKind::Str, "'a'"}, {"left"}, "'a'"},
      {"DATE '2020-01-01' * 2",
       evaluation_cause::NumericInputType{ValueKind::Date, "DATE '2020-01-01'"},
       {"left"},
       "DATE '2020-01-01'"},
      {"A / (B + 1)",
       evaluation_cause::Arithmetic{arithmetic_failure::DivisionByZero{"A / (B + 1)"}},
       {},
       "A / (B + 1)"},
      {"MOD(A, 0)",
       evaluation_cause::Arithmetic{arithmetic_failure::DivisionByZero{"MOD(A, 0)"}},
       {},
       "MOD(A, 0)"},
      {"LN(0)",
       evaluation_cause::Arithmetic{arithmetic_failure::LnOfNonpositive{"LN", "LN(0)"}},
       {},
       "LN(0)"},
      {"POWER(0, B)",
       evaluation_cause::Arithmetic{arithmetic_failure::InvalidPower{0.0, -1.0, "POWER(0, B)"}},
       {},
       "POWER(0, B)"},
      {"1 + NORM_INV(A)",
       evaluation_cause::Arithmetic{arithmetic_failure::InvalidProbability{1.0, "1 + NORM_INV(A)"}},
       {"right"},
       "NORM_INV(A)"},
  };
  for (const Case& c : cases) {
    const EvaluationFailure failure = value_failure_of(numeric(c.text, row));
    EXPECT_EQ(failure.cause, c.cause) << c.text;
    EXPECT_EQ(route_texts(failure), c.route) << c.text;
    EXPECT_EQ(span_text(failure), c.span) << c.text;
  }
}

TEST(ValueEvaluation, OperandOrderAndMissingPropagation) {
  // A Missing left side does not stop the right side from being read, and
  // its failure is still reported.
  const TestRow missing{{"X", Missing{}}};
  // Y is absent from this row, not Missing. Had evaluation stopped at the Missing X, the result
  // would be Missing and the unknown name would go unreported.
  const EvaluationFailure unknown = value_failure_of(numeric("X + Y", missing));
  EXPECT_EQ(unknown.cause, EvaluationCause(evaluation_cause::NumericUnknownField{"Y"}));
  EXPECT_EQ(route_texts(unknown), std::vector<std::string>{"right"});

  // A failed read of the left side: the right side is never read.
  TestRow failing{{"X", testing::reader_failure("frame read")}, {"Y", std::int64_t{1}}};
  const EvaluationFailure read = value_failure_of(numeric("X + Y", failing));
  const auto* cause = std::get_if<evaluation_cause::ReadFailure>(&read.cause);
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->identifier, "X");
  EXPECT_EQ(cause->failure, testing::reader_failure("frame read"));
  // One read means that only X was tried. Y holds a usable value, so without this count a needless
  // read of it would not show.
  EXPECT_EQ(failing.reads, 1);

  // The same for two-argument functions.
  TestRow power{{"X", testing::reader_failure("frame read")}, {"Y", std::int64_t{1}}};
  EXPECT_FALSE(numeric("POWER(X, Y)", power).has_value());
  EXPECT_EQ(power.reads, 1);
}

// Reduction results supplied by an aggregate, in the order of the reductions.
TEST(ReductionEvaluation, ReadsResultsByPosition) {
  const TestRow row{{"X", std::int64_t{3}}, {"Y", std::int64_t{5}}, {"S", std::string("a")}};
  const testing::Prepared ratio =
      testing::prepare("SUM(X) / COUNT(X) + 1", BindingMode::Aggregate, row);
  // The results stand for SUM(X) and COUNT(X) in that order: 10 / 4 + 1 = 3.5. Swapped, they would
  // give 1.4. The row's own X is not used.
  const std::vector<OwnedCell> results = {std::int64_t{10}, std::int64_t{4}};
  EXPECT_TRUE(same_evaluated_value(evaluate_with_reductions(*ratio.prepared, row, results).value(), 3.5));
  const std::vector<OwnedCell> missing = {Missing{}, std::int64_t{4}};
  EXPECT_TRUE(
      same_evaluated_value(evaluate_with_reductions(*ratio.prepared, row, missing).value(), Missing{}));

  // A reduction's argument, evaluated per related row.
  const testing::Prepared arguments =
      testing::prepare("SUM(X + 1) - MAX((Y * 2))", BindingMode::Aggregate, row);
  // Arguments are numbered like their reductions. Number 0 is X + 1 with X = 3, giving 4, and
  // number 1 is Y * 2 with Y = 5, giving 10; the extra parentheses change nothing. Number 2 is
  // past the last reduction and throws instead of returning a failure.
  EXPECT_TRUE(same_evaluated_value(evaluate_reduction_argument(*arguments.prepared, 0, row).value(),
                         std::int64_t{4}));
  EXPECT_TRUE(same_evaluated_value(evaluate_reduction_argument(*arguments.prepared, 1, row).value(),
                         std::int64_t{10}));
  EXPECT_THROW((void)evaluate_reduction_argument(*arguments.prepared, 2, row), InternalError);
}

TEST(ReductionEvaluation, TextInArithmeticIsAnAggregateOperandFailure) {
  const TestRow row{{"X", std::int64_t{1}}, {"S", std::string("a")}};
  const testing::Prepared joined = testing::prepare("STR_JOIN(S) + 1", BindingMode::Aggregate, row);
  // The joined text is handed in ready-made. It need not match S, since evaluation only has to
  // notice that a text result stands in arithmetic.
  const std::vector<OwnedCell> text = {std::string("a,b")};
  const EvaluationFailure reduction =
      value_failure_of(evaluate_with_reductions(*joined.prepared, row, text));
  EXPECT_EQ(reduction.cause, EvaluationCause(evaluation_cause::AggregateNumericOperand{
                                 ValueKind::Str, "STR_JOIN(S)"}));
  EXPECT_EQ(route_texts(reduction), std::vector<std::string>{"left"});
  EXPECT_EQ(span_text(reduction), "STR_JOIN(S)");

  // An identifier outside the reductions: an aggregate operand failure in an
  // aggregate, an input type failure in a numeric derivation.
  const testing::Prepared mixed = testing::prepare("SUM(X) + S", BindingMode::Aggregate, row);
  // The sum is a valid number, so the failure can only come from S, which is read from the row.
  const std::vector<OwnedCell> sum = {std::int64_t{1}};
  EXPECT_EQ(value_failure_of(evaluate_with_reductions(*mixed.prepared, row, sum)).cause,
            EvaluationCause(evaluation_cause::AggregateNumericOperand{ValueKind::Str, "S"}));
  EXPECT_EQ(value_failure_of(numeric("X + S", row)).cause,
            EvaluationCause(evaluation_cause::NumericInputType{ValueKind::Str, "S"}));

  // Too few results supplied is a broken invariant.
  EXPECT_THROW((void)evaluate_with_reductions(*joined.prepared, row, {}), InternalError);
}

// Related rows of an aggregate: column-major cells, with one failing cell.
class TestRelatedRows final : public RelatedRowCells {
 public:
  std::expected<CellRef, FieldReadFailure> read_related_row_cell(std::size_t row,
                                                                 std::size_t field) const override {
    // Only A in the second row fails, so the tests can read A in row 0 and B in row 1 without
    // meeting the failure.
    if (row == 1 && field == 0) return std::unexpected(testing::reader_failure("related row"));
    // The returned cell borrows from columns_, so it is valid only while this object lives. An
    // index out of range throws.
    return borrow_cell(columns_.at(field).at(row));
  }

 private:
  // The outer index is the field and the inner one the row, the reverse of the parameter order of
  // the read method.
  std::vector<std::vector<OwnedCell>> columns_ = {
      {std::int64_t{1}, std::int64_t{2}},    // "A"
      {std::string("x"), std::string("y")},  // "B"
  };
};

TEST(AggregateRowAccess, ReadsTheCurrentRelatedRow) {
  // Must stay sorted, because names are looked up by order, and must match the columns of the
  // related rows: A is field 0 and B is field 1.
  const std::vector<std::string> names = {"A", "B"};
  const TestRelatedRows rows;
  AggregateRowAccess access(names, rows);
  auto bound = bind_expression("SUM(A) + A", BindingMode::Aggregate, "columns.T.derivation");
  ASSERT_TRUE(bound.has_value());
  const PreparedExpression prepared(*bound, access);
  const std::vector<OwnedCell> sum = {std::int64_t{3}};

  // No current row: every name reads as Missing.
  EXPECT_TRUE(same_evaluated_value(evaluate_with_reductions(prepared, access, sum).value(), Missing{}));
  // The accessor is changed in place and the prepared expression is kept. In row 0, A is 1, so the
  // supplied sum of 3 gives 3 + 1 = 4, and the argument of SUM(A) alone is 1.
  access.set_current_row(0);
  EXPECT_TRUE(same_evaluated_value(evaluate_with_reductions(prepared, access, sum).value(), std::int64_t{4}));
  EXPECT_TRUE(
      same_evaluated_value(evaluate_reduction_argument(prepared, 0, access).value(), std::int64_t{1}));
  // Row 1 is where reading A fails, and the failure must come through as a read failure, not as
  // Missing.
  access.set_current_row(1);
  const EvaluationFailure failure =
      value_failure_of(evaluate_reduction_argument(prepared, 0, access));
  EXPECT_TRUE(std::holds_alternative<evaluation_cause::ReadFailure>(failure.cause));

  // The text of a read is copied out of the related rows.
  const FieldRead read = access.read_field(FieldSlot{1});
  // The current row is still 1, so slot 1 reads the second cell of B. std::get would throw if the
  // read had failed.
  EXPECT_EQ(std::get<OwnedCell>(read), OwnedCell(std::string("y")));

  // Names are looked up in the sorted table; one it lacks is a broken invariant.
  EXPECT_EQ(lookup_aggregate_field(names, "B"), 1u);
  EXPECT_THROW((void)lookup_aggregate_field(names, "C"), InternalError);
}

}  // namespace
}  // namespace quelt
