/*
 * Pins down the scalar arithmetic behind numeric expressions, one family of functions per test. A
 * NumericValue is Missing, Int or Float, and a NumericResult holds either such a value or an
 * ArithmeticFailure. Float outcomes that are not finite become Missing, while an argument outside
 * a function's domain or an integer overflow becomes a failure that carries the expression text.
 * The helpers same_value and gives compare down to the bit; only the comparison with the reference
 * table allows a tolerance.
 */
#include "core/expression/numeric_functions.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "core/expression/expression_tree.h"

namespace quelt {
namespace {

constexpr std::int64_t int_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int_max = std::numeric_limits<std::int64_t>::max();
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Equality that tells +0.0 from -0.0 and Int from Float.
::testing::AssertionResult same_value(const NumericValue& actual, const NumericValue& expected) {
  // The variant index is compared first, so Int 3 and Float 3.0 differ, and the std::get on
  // expected cannot throw. Two Missing values match by index alone, as both payload checks are
  // skipped.
  const bool same = actual.index() == expected.index() &&
                    (!std::holds_alternative<double>(actual) ||
                     std::bit_cast<std::uint64_t>(std::get<double>(actual)) ==
                         std::bit_cast<std::uint64_t>(std::get<double>(expected))) &&
                    (!std::holds_alternative<std::int64_t>(actual) || actual == expected);
  if (same) return ::testing::AssertionSuccess();
  const auto text = [](const NumericValue& v) -> std::string {
    if (std::holds_alternative<Missing>(v)) return "Missing";
    if (const auto* i = std::get_if<std::int64_t>(&v)) return "Int " + std::to_string(*i);
    std::ostringstream out;
    // Seventeen significant digits tell any two doubles apart, so a difference of one bit still
    // shows in the message.
    out.precision(17);
    out << "Float " << std::get<double>(v);
    return out.str();
  };
  return ::testing::AssertionFailure() << text(actual) << " is not " << text(expected);
}

::testing::AssertionResult gives(const NumericResult& result, const NumericValue& expected) {
  // A failed result has no value to dereference, so it is turned into a test failure first, naming
  // the index of the failure's alternative.
  if (!result)
    return ::testing::AssertionFailure() << "failed with variant " << result.error().index();
  return same_value(*result, expected);
}

TEST(NumericFunctions, SignKeepsIntegersExact) {
  EXPECT_TRUE(gives(apply_sign(SignMode::Absolute, std::int64_t{-5}, "e"), std::int64_t{5}));
  EXPECT_TRUE(gives(apply_sign(SignMode::Absolute, -2.5, "e"), 2.5));
  EXPECT_TRUE(gives(apply_sign(SignMode::Absolute, -0.0, "e"), 0.0));
  EXPECT_TRUE(gives(apply_sign(SignMode::Negate, 0.0, "e"), -0.0));
  // The negative of int_max still fits in 64 bits, while int_min has no positive counterpart; that
  // is why only int_min overflows below.
  EXPECT_TRUE(gives(apply_sign(SignMode::Negate, int_max, "e"), -int_max));
  EXPECT_TRUE(gives(apply_sign(SignMode::Identity, int_min, "e"), int_min));
  EXPECT_TRUE(gives(apply_sign(SignMode::Negate, Missing{}, "e"), Missing{}));
  // Even Identity is more than a copy: a NaN goes in and Missing comes out.
  EXPECT_TRUE(gives(apply_sign(SignMode::Identity, nan, "e"), Missing{}));

  // The exact result, 2^63, is one more than int_max, so the failure has to carry it in a wider
  // type.
  const __int128 two_to_63 = static_cast<__int128>(1) << 63;
  for (const SignMode mode : {SignMode::Negate, SignMode::Absolute}) {
    const NumericResult overflow = apply_sign(mode, int_min, "ABS(X)");
    ASSERT_FALSE(overflow.has_value());
    EXPECT_EQ(overflow.error(),
              ArithmeticFailure(arithmetic_failure::IntegerOverflow{two_to_63, "ABS(X)"}));
  }
}

TEST(NumericFunctions, IntegralPartsAreFloatsWithPositiveZero) {
  struct Case {
    IntegralMode mode;
    NumericValue argument;
    NumericValue result;
  };
  const IntegralMode ceil = IntegralMode::Ceiling;
  const IntegralMode floor = IntegralMode::Floor;
  const IntegralMode trunc = IntegralMode::Truncation;
  // Results are Float even for an Int argument. The ceiling of -0.5 would be -0.0 under IEEE
  // rules, and the bitwise comparison demands +0.0 instead. int_max has no exact double and
  // becomes 2^63. The literal 9007199254740993.0 is itself rounded to 9007199254740992 before the
  // call.
  const Case cases[] = {
      {ceil, std::int64_t{2}, 2.0},
      {floor, -0.5, -1.0},
      {ceil, -0.5, 0.0},
      {trunc, -0.5, 0.0},
      {trunc, -0.0, 0.0},
      {floor, -0.0, 0.0},
      {ceil, 0.5, 1.0},
      {floor, 0.5, 0.0},
      {ceil, 1e300, 1e300},
      {floor, -2.5, -3.0},
      {ceil, -2.5, -2.0},
      {trunc, -2.5, -2.0},
      {trunc, 4503599627370495.5, 4503599627370495.0},  // the last binade with a fraction
      {ceil, 4503599627370495.5, 4503599627370496.0},
      {floor, 9007199254740993.0, 9007199254740992.0},  // already integral
      {trunc, std::int64_t{int_max}, 9223372036854775808.0},
      {ceil, std::numeric_limits<double>::denorm_min(), 1.0},
      {floor, -std::numeric_limits<double>::denorm_min(), -1.0},
      {ceil, 0.9999999999999999, 1.0},
      {ceil, inf, Missing{}},
      {floor, nan, Missing{}},
      {trunc, Missing{}, Missing{}},
  };
  for (const Case& c : cases) {
    // The trace names the mode by its number, since the values printed by same_value do not tell
    // which rounding was used.
    SCOPED_TRACE(static_cast<int>(c.mode));
    EXPECT_TRUE(same_value(integral_part(c.mode, c.argument), c.result));
  }
}

TEST(NumericFunctions, SquareRootFailsOnlyBelowZero) {
  // Negative zero is not below zero, and its root keeps the sign as IEEE arithmetic has it.
  EXPECT_TRUE(gives(square_root(-0.0, "e"), -0.0));
  EXPECT_TRUE(gives(square_root(std::int64_t{2}, "e"), 1.4142135623730951));
  EXPECT_TRUE(gives(square_root(inf, "e"), Missing{}));
  EXPECT_TRUE(gives(square_root(Missing{}, "e"), Missing{}));
  const NumericResult negative = square_root(std::int64_t{-1}, "SQRT(-1)");
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error(), ArithmeticFailure(arithmetic_failure::SqrtOfNegative{"SQRT(-1)"}));
  // The smallest negative double is refused too, so the bound is a strict comparison with zero and
  // has no tolerance.
  EXPECT_FALSE(square_root(-std::numeric_limits<double>::denorm_min(), "e").has_value());
}

TEST(NumericFunctions, PowerRefusesOnlyItsTwoDomains) {
  const auto i = [](std::int64_t v) { return NumericValue(v); };
  EXPECT_TRUE(gives(power(i(-8), i(3), "e"), -512.0));
  EXPECT_TRUE(gives(power(i(0), i(0), "e"), 1.0));
  // 2^1024 lies just past the largest double. The overflow gives Missing and is not reported as a
  // failure.
  EXPECT_TRUE(gives(power(i(2), i(1024), "e"), Missing{}));
  EXPECT_TRUE(gives(power(i(10), i(400), "e"), Missing{}));
  EXPECT_TRUE(gives(power(i(2), -1.0, "e"), 0.5));
  EXPECT_TRUE(gives(power(-2.0, 1e300, "e"), Missing{}));  // a huge exponent counts as integral
  // Missing wins even where an exponent of zero would give 1 for any number.
  EXPECT_TRUE(gives(power(Missing{}, i(0), "e"), Missing{}));
  EXPECT_TRUE(gives(power(i(0), Missing{}, "e"), Missing{}));

  struct Refused {
    NumericValue base;
    NumericValue exponent;
    double b;
    double e;
  };
  // The two refused domains are a zero base with a negative exponent and a negative base with a
  // fractional exponent. The fields b and e are the operands as the failure must report them,
  // already converted to double: Int -8 is expected as -8.0.
  const Refused refused[] = {
      {i(0), i(-1), 0.0, -1.0},
      {-0.0, -0.5, -0.0, -0.5},
      {i(-8), 0.5, -8.0, 0.5},
      {i(-8), 1.0 / 3.0, -8.0, 1.0 / 3.0},
      {-1e-300, 4503599627370495.5, -1e-300, 4503599627370495.5},
  };
  for (const Refused& r : refused) {
    const NumericResult result = power(r.base, r.exponent, "POWER(a, b)");
    ASSERT_FALSE(result.has_value()) << r.b << " " << r.e;
    const auto& failure = std::get<arithmetic_failure::InvalidPower>(result.error());
    // Compared by bits because == takes -0.0 and 0.0 as equal, and the second row requires the
    // sign of the zero base to survive.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(failure.base), std::bit_cast<std::uint64_t>(r.b));
    EXPECT_EQ(failure.exponent, r.e);
    EXPECT_EQ(failure.expression, "POWER(a, b)");
  }
}

TEST(NumericFunctions, LogarithmsAndExponentialAtTheirDomainEdges) {
  EXPECT_TRUE(gives(unary_math(UnaryMathFunction::Ln, std::int64_t{1}, "e"), 0.0));
  EXPECT_TRUE(gives(unary_math(UnaryMathFunction::Log10, 1000.0, "e"), 3.0));
  // The natural logarithm of the largest double is about 709.78, so exp(710) overflows and gives
  // Missing.
  EXPECT_TRUE(gives(unary_math(UnaryMathFunction::Exp, std::int64_t{710}, "e"), Missing{}));
  EXPECT_TRUE(gives(unary_math(UnaryMathFunction::Exp, std::int64_t{0}, "e"), 1.0));
  // The smallest positive double is still inside the domain, with a logarithm of about -744.4.
  EXPECT_TRUE(
      gives(unary_math(UnaryMathFunction::Ln, std::numeric_limits<double>::denorm_min(), "e"),
            std::log(std::numeric_limits<double>::denorm_min())));
  // A NaN is neither above nor below zero; it counts as a missing value and not as a domain error.
  EXPECT_TRUE(gives(unary_math(UnaryMathFunction::Ln, nan, "e"), Missing{}));
  EXPECT_TRUE(gives(unary_math(UnaryMathFunction::Ln, Missing{}, "e"), Missing{}));

  struct Refused {
    UnaryMathFunction function;
    NumericValue argument;
    std::string_view name;
  };
  // Negative infinity is refused like any other nonpositive argument, so the domain check comes
  // before infinities could turn into Missing. Both functions share one failure type and are told
  // apart by the name it carries.
  const Refused refused[] = {
      {UnaryMathFunction::Ln, std::int64_t{0}, "LN"},
      {UnaryMathFunction::Ln, -0.0, "LN"},
      {UnaryMathFunction::Log10, std::int64_t{-1}, "LOG10"},
      {UnaryMathFunction::Log10, -inf, "LOG10"},
  };
  for (const Refused& r : refused) {
    const NumericResult result = unary_math(r.function, r.argument, "X");
    ASSERT_FALSE(result.has_value()) << r.name;
    EXPECT_EQ(result.error(), ArithmeticFailure(arithmetic_failure::LnOfNonpositive{r.name, "X"}));
  }
}

TEST(NumericFunctions, NormalDistributionAtItsEdges) {
  EXPECT_TRUE(gives(unary_math(UnaryMathFunction::NormCdf, std::int64_t{0}, "e"), 0.5));
  EXPECT_TRUE(gives(unary_math(UnaryMathFunction::NormInv, 0.5, "e"), 0.0));
  EXPECT_TRUE(gives(unary_math(UnaryMathFunction::NormInv, 0.975, "e"), 1.9599639845400536));
  EXPECT_TRUE(gives(unary_math(UnaryMathFunction::NormCdf, nan, "e"), Missing{}));
  EXPECT_TRUE(gives(unary_math(UnaryMathFunction::NormInv, nan, "e"), Missing{}));
  EXPECT_TRUE(gives(unary_math(UnaryMathFunction::NormCdf, -inf, "e"), 0.0));
  // The domain is the open interval between 0 and 1, since the quantile is infinite at both ends.
  // Positive infinity is refused as well, unlike the NaN above, which gives Missing.
  for (const double p : {0.0, -0.0, 1.0, -0.5, 1.5, inf}) {
    const NumericResult result = unary_math(UnaryMathFunction::NormInv, p, "NORM_INV(P)");
    ASSERT_FALSE(result.has_value()) << p;
    EXPECT_EQ(result.error(),
              ArithmeticFailure(arithmetic_failure::InvalidProbability{p, "NORM_INV(P)"}));
  }
  // An Int argument meets the same bound as the Float 1.0.
  EXPECT_FALSE(unary_math(UnaryMathFunction::NormInv, std::int64_t{1}, "e").has_value());
}

// Distance in units in the last place between two finite doubles.
std::uint64_t ulp_distance(double a, double b) {
  // Maps doubles to integers that rise in the same order, with neighbours one apart. The bits of a
  // negative double read as an integer grow with its magnitude, so they are flipped: -0.0 has the
  // bits of the smallest integer and maps to 0 like +0.0, and the next double below it maps to -1.
  const auto ordered = [](double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
  };
  // The difference of two 64-bit integers can need 65 bits, as for a large positive and a large
  // negative double, so it is taken in 128.
  const __int128 d = static_cast<__int128>(ordered(a)) - ordered(b);
  return static_cast<std::uint64_t>(d < 0 ? -d : d);
}

// Reference values of the standard normal quantile and distribution function
// from an independent implementation (see the fixture's first line).
TEST(NumericFunctions, NormalDistributionAgreesWithTheReferenceTable) {
  // The macro has to expand to a string literal, because it is joined with the path at compile
  // time.
  std::ifstream table(QUELT_FIXTURES "/expression/normal_distribution.tsv");
  ASSERT_TRUE(table.good());
  std::string line;
  int rows = 0;
  while (std::getline(table, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string function, argument_text, expected_text;
    // The third read stops at a tab or at the end of the line, so the last column needs no tab
    // after it and further columns are ignored.
    ASSERT_TRUE(std::getline(fields, function, '\t') && std::getline(fields, argument_text, '\t') &&
                std::getline(fields, expected_text, '\t'))
        << line;
    const double argument = std::strtod(argument_text.c_str(), nullptr);
    const double expected = std::strtod(expected_text.c_str(), nullptr);
    // A row with any name other than NORM_INV is checked as the distribution function.
    const bool inverse = function == "NORM_INV";
    const NumericResult result = unary_math(
        inverse ? UnaryMathFunction::NormInv : UnaryMathFunction::NormCdf, argument, function);
    ASSERT_TRUE(result.has_value()) << line;
    const double actual = std::get<double>(*result);
    // The quantile follows the same published algorithm: at most one unit in
    // the last place apart. The distribution function is erfc of x / -sqrt(2)
    // here and another method in the reference; the rounded division moves the
    // argument by half a unit, which the tail of erfc magnifies about x * x
    // times.
    const double tolerance = inverse ? 1.0 : 8.0 + argument * argument;
    // For an argument of -10 the distribution function may be 8 + 100 = 108 units off, while the
    // quantile may be off by one at any argument.
    EXPECT_LE(static_cast<double>(ulp_distance(actual, expected)), tolerance)
        << line << " gave " << actual;
    ++rows;
  }
  // Without this count a table that held only comments would pass, since the loop would compare
  // nothing.
  EXPECT_GE(rows, 50);
}

TEST(NumericFunctions, NullIfComparesIntAndFloatExactly) {
  const auto i = [](std::int64_t v) { return NumericValue(v); };
  struct Case {
    NumericValue first;
    NumericValue second;
    NumericValue result;
  };
  // Unequal operands give back the first one, as a Float if either side is a Float: 3 against 4.0
  // gives 3.0. A Missing second operand leaves the first as it was. int_min equals -2^63 exactly
  // and gives Missing, but int_max is one less than 2^63, so it is returned, and rounds to 2^63 on
  // its way to Float.
  const Case cases[] = {
      {Missing{}, i(1), Missing{}},
      {i(1), Missing{}, i(1)},
      {2.5, Missing{}, 2.5},
      {i(3), 3.0, Missing{}},
      {3.0, i(3), Missing{}},
      {i(3), 4.0, 3.0},
      {i(3), i(4), i(3)},
      {i(3), i(3), Missing{}},
      {-0.0, 0.0, Missing{}},
      {nan, nan, Missing{}},  // a NaN first becomes Missing by the finiteness check
      // 2^53 + 1 converts to the double 2^53, yet the two are not equal.
      {i(9007199254740993), 9007199254740992.0, 9007199254740992.0},
      {i(int_max), 9223372036854775808.0, 9223372036854775808.0},
      {i(int_min), -9223372036854775808.0, Missing{}},
      {i(1), nan, 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same_value(null_if(c.first, c.second), c.result));
  }
}

TEST(NumericFunctions, HelpersAndArithmeticBridge) {
  // Only infinities and NaN are to be replaced here; the sign of a zero stays, unlike in
  // integral_part.
  EXPECT_TRUE(same_value(float_or_missing(-inf), Missing{}));
  EXPECT_TRUE(same_value(float_or_missing(-0.0), -0.0));
  EXPECT_TRUE(same_value(as_float_value(std::int64_t{-7}), -7.0));
  EXPECT_TRUE(same_value(as_float_value(Missing{}), Missing{}));

  EXPECT_EQ(arithmetic_operator_of(ExpressionArithmeticOperator::Add), ArithmeticOperator::Add);
  EXPECT_EQ(arithmetic_operator_of(ExpressionArithmeticOperator::Subtract),
            ArithmeticOperator::Subtract);
  EXPECT_EQ(arithmetic_operator_of(ExpressionArithmeticOperator::Multiply),
            ArithmeticOperator::Multiply);
  EXPECT_EQ(arithmetic_operator_of(ExpressionArithmeticOperator::Divide),
            ArithmeticOperator::Divide);

  // arithmetic_result carries the outcome of apply_arithmetic over into a NumericResult, and the
  // failure must arrive with its exact value and its text.
  const NumericResult overflow = arithmetic_result(
      apply_arithmetic(ArithmeticOperator::Add, int_max, std::int64_t{1}, "X + 1"));
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error(), ArithmeticFailure(arithmetic_failure::IntegerOverflow{
                                  static_cast<__int128>(1) << 63, "X + 1"}));
  // A Float zero as divisor is a failure as well, although IEEE arithmetic would give a NaN here.
  const NumericResult zero = arithmetic_result(
      apply_arithmetic(ArithmeticOperator::Remainder, std::int64_t{1}, 0.0, "MOD(1, 0.0)"));
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error(), ArithmeticFailure(arithmetic_failure::DivisionByZero{"MOD(1, 0.0)"}));
  EXPECT_TRUE(gives(arithmetic_result(apply_arithmetic(ArithmeticOperator::Remainder,
                                                       std::int64_t{7}, std::int64_t{2}, "e")),
                    std::int64_t{1}));
}

}  // namespace
}  // namespace quelt
