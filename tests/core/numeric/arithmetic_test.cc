/*
 * Checks apply_arithmetic over integers, doubles and missing values. An outcome is a value, an
 * overflow with its exact result, or a division by zero, and both failures carry the text of the
 * expression. Three tables hold operator, operands and expected outcome, and each row goes through
 * apply_arithmetic and then expect_outcome. A last test looks at the expression text by itself.
 */
#include "core/numeric/arithmetic.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace quelt {
namespace {

using Op = ArithmeticOperator;
using Outcome = ArithmeticOutcome;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// These three helpers build expected outcomes. The failures use the text "expr", which the table
// loops also pass to apply_arithmetic, so a mismatch in the text would fail the comparison too.
Outcome value(NumericValue v) { return Outcome{Outcome::Value{v}}; }
Outcome overflow(__int128 exact) { return Outcome{Outcome::Overflow{exact, "expr"}}; }
Outcome zero_division() { return Outcome{Outcome::ZeroDivision{"expr"}}; }

// Names the kind as well as the number, so that Int 2 and Float 2.000000 can be told apart in a
// failure message.
std::string describe(const NumericValue& v) {
  if (std::holds_alternative<Missing>(v)) return "Missing";
  if (const auto* i = std::get_if<std::int64_t>(&v)) return "Int " + std::to_string(*i);
  return "Float " + std::to_string(std::get<double>(v));
}

struct Case {
  Op op;
  NumericValue left;
  NumericValue right;
  Outcome expected;
};

// Float results compare by bits so that the sign of zero and the exact
// double count.
void expect_outcome(const Outcome& actual, const Outcome& expected) {
  const auto* actual_value = std::get_if<Outcome::Value>(&actual.result);
  const auto* expected_value = std::get_if<Outcome::Value>(&expected.result);
  if (actual_value != nullptr && expected_value != nullptr) {
    const auto* a = std::get_if<double>(&actual_value->value);
    const auto* e = std::get_if<double>(&expected_value->value);
    // Both sides are doubles here. Ordinary equality would take -0.0 for 0.0. Other pairs,
    // including an integer against a double, fall through to the comparison of whole outcomes.
    if (a != nullptr && e != nullptr) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*a), std::bit_cast<std::uint64_t>(*e))
          << *a << " vs " << *e;
      return;
    }
  }
  // The message gives the index of the alternative, which separates a value, an overflow and a
  // zero division but not two different values.
  EXPECT_TRUE(actual == expected) << "result index " << actual.result.index() << ", expected "
                                  << expected.result.index();
}

TEST(ApplyArithmetic, IntegersStayExactOrReportTheExactOverflow) {
  // 2^63 is one more than kMax, so it has to be built in 128 bits.
  const __int128 two_to_63 = static_cast<__int128>(1) << 63;
  // Rows sit on both sides of the 64-bit edge: 2^62 × 2 is 2^63 and overflows, while -2^62 × 2 is
  // exactly kMin and fits. The largest product, kMin × kMin, is 2^126 and still fits in 128 bits.
  // The remainder of kMin by -1 is 0, but the built-in operator on 64-bit integers is undefined
  // for that pair because its quotient overflows. Dividing kMin by -1 gives the double 2^63, not
  // an overflow.
  const Case cases[] = {
      {Op::Add, kMax, std::int64_t{1}, overflow(two_to_63)},
      {Op::Subtract, kMin, std::int64_t{1}, overflow(-two_to_63 - 1)},
      {Op::Multiply, std::int64_t{4611686018427387904}, std::int64_t{2}, overflow(two_to_63)},
      {Op::Multiply, kMin, kMin, overflow(two_to_63 * two_to_63)},
      {Op::Multiply, kMin, std::int64_t{-1}, overflow(two_to_63)},
      {Op::Subtract, std::int64_t{0}, kMin, overflow(two_to_63)},
      {Op::Add, kMax, kMin, value(std::int64_t{-1})},
      {Op::Multiply, std::int64_t{-4611686018427387904}, std::int64_t{2}, value(kMin)},
      {Op::Subtract, std::int64_t{-1}, kMax, value(kMin)},
      {Op::Add, std::int64_t{2}, std::int64_t{3}, value(std::int64_t{5})},
      // The remainder's sign follows the left operand.
      {Op::Remainder, kMin, std::int64_t{-1}, value(std::int64_t{0})},
      {Op::Remainder, std::int64_t{-7}, std::int64_t{2}, value(std::int64_t{-1})},
      {Op::Remainder, std::int64_t{7}, std::int64_t{-2}, value(std::int64_t{1})},
      {Op::Remainder, std::int64_t{-7}, std::int64_t{-2}, value(std::int64_t{-1})},
      {Op::Remainder, kMin, kMax, value(std::int64_t{-1})},
      // Division is true division, never integer division.
      {Op::Divide, std::int64_t{7}, std::int64_t{2}, value(3.5)},
      {Op::Divide, std::int64_t{6}, std::int64_t{3}, value(2.0)},
      {Op::Divide, std::int64_t{-1}, std::int64_t{3}, value(-1.0 / 3.0)},
      {Op::Divide, kMin, std::int64_t{-1}, value(9223372036854775808.0)},
  };
  for (const Case& c : cases) {
    // The operator appears as its enum number. The trace is needed because expect_outcome reports
    // its own line for every row.
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.op) << " on " << describe(c.left) << ", "
                                    << describe(c.right));
    expect_outcome(apply_arithmetic(c.op, c.left, c.right, "expr"), c.expected);
  }
}

// One double operand is enough to move the whole calculation to doubles. A result that is not
// finite becomes Missing instead of an overflow, so 1e308 × 10 gives Missing.
TEST(ApplyArithmetic, MixedAndFloatOperandsComputeOnDoubles) {
  // 9007199254740993 is 2^53 + 1 and becomes 2^53 when converted, which the second row shows by
  // adding 0.0. The zero rows rely on the comparison by bits: -1.0 × 0.0 and the remainder of -4.0
  // by 2.0 must both be negative zero.
  const Case cases[] = {
      {Op::Add, std::int64_t{2}, 0.5, value(2.5)},
      {Op::Add, std::int64_t{9007199254740993}, 0.0, value(9007199254740992.0)},
      {Op::Multiply, 1e308, std::int64_t{10}, value(Missing{})},
      {Op::Subtract, -1e308, 1e308, value(Missing{})},
      {Op::Add, kInf, 1.0, value(Missing{})},
      {Op::Add, kNaN, 1.0, value(Missing{})},
      {Op::Divide, 1.0, 3.0, value(1.0 / 3.0)},
      {Op::Divide, 1e-300, 1e300, value(0.0)},  // underflow to zero is finite
      {Op::Multiply, -1.0, 0.0, value(-0.0)},
      // The exact floating remainder, signed like the left operand.
      {Op::Remainder, 5.5, std::int64_t{2}, value(1.5)},
      {Op::Remainder, -5.5, 2.0, value(-1.5)},
      {Op::Remainder, 5.5, -2.0, value(1.5)},
      {Op::Remainder, -4.0, 2.0, value(-0.0)},
      // Exact where left - trunc(left / right) × right in doubles is not.
      {Op::Remainder, 1e22, 7.0, value(4.0)},
      {Op::Remainder, -1e22, std::int64_t{7}, value(-4.0)},
      {Op::Remainder, 1e17, 0.3, value(0x1.9b1f5d20d555ap-3)},
      {Op::Remainder, std::int64_t{7}, 2.5, value(2.0)},
      {Op::Remainder, kInf, 2.0, value(Missing{})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.op) << " on " << describe(c.left) << ", "
                                    << describe(c.right));
    expect_outcome(apply_arithmetic(c.op, c.left, c.right, "expr"), c.expected);
  }
}

// The order of the rules matters: a missing operand is looked at first, then a zero divisor, and
// only then whether the result is finite. Infinity with remainder by 0.0 is therefore a zero
// division, not Missing.
TEST(ApplyArithmetic, ZeroDivisorAndMissingOperands) {
  // Both signs of zero count as a zero divisor, and so does an integer zero. A zero on the left is
  // harmless: 0 / 5 is 0.0, a double even though both operands are integers.
  const Case cases[] = {
      {Op::Divide, std::int64_t{1}, std::int64_t{0}, zero_division()},
      {Op::Remainder, std::int64_t{1}, std::int64_t{0}, zero_division()},
      {Op::Remainder, 1.5, 0.0, zero_division()},
      {Op::Divide, 1.5, -0.0, zero_division()},
      {Op::Divide, std::int64_t{0}, 0.0, zero_division()},
      {Op::Remainder, kInf, 0.0, zero_division()},
      // Missing wins over every other rule, a zero divisor included.
      {Op::Divide, Missing{}, std::int64_t{0}, value(Missing{})},
      {Op::Remainder, std::int64_t{1}, Missing{}, value(Missing{})},
      {Op::Add, Missing{}, kMax, value(Missing{})},
      {Op::Multiply, kMax, Missing{}, value(Missing{})},
      {Op::Subtract, Missing{}, Missing{}, value(Missing{})},
      // Only a divisor of zero fails.
      {Op::Add, std::int64_t{1}, std::int64_t{0}, value(std::int64_t{1})},
      {Op::Divide, std::int64_t{0}, std::int64_t{5}, value(0.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.op) << " on " << describe(c.left) << ", "
                                    << describe(c.right));
    expect_outcome(apply_arithmetic(c.op, c.left, c.right, "expr"), c.expected);
  }
}

// Covers the text in both failures, using expressions other than the shared "expr".
TEST(ApplyArithmetic, FailuresCarryTheExpressionText) {
  std::string text = "AVAL / BASE";
  Outcome division = apply_arithmetic(Op::Divide, std::int64_t{1}, std::int64_t{0}, text);
  // Clearing the caller's string before looking at the outcome shows that the outcome holds its
  // own copy.
  text.clear();
  ASSERT_TRUE(std::holds_alternative<Outcome::ZeroDivision>(division.result));
  EXPECT_EQ(std::get<Outcome::ZeroDivision>(division.result).expression, "AVAL / BASE");
  Outcome overflowed = apply_arithmetic(Op::Add, kMax, kMax, "A + B");
  ASSERT_TRUE(std::holds_alternative<Outcome::Overflow>(overflowed.result));
  EXPECT_EQ(std::get<Outcome::Overflow>(overflowed.result).expression, "A + B");
  // kMax + kMax is 2^64 - 2, which the 128-bit field holds without wrapping.
  EXPECT_TRUE(std::get<Outcome::Overflow>(overflowed.result).exact ==
              static_cast<__int128>(kMax) * 2);
}

}  // namespace
}  // namespace quelt
