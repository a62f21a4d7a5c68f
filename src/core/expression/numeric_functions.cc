/*
 * Computes the numeric functions of expressions on values that are an Int, a Float or Missing. The
 * math functions share one path: a missing operand gives Missing, a bad domain gives an
 * arithmetic_failure that carries the expression text, and a Float result goes through
 * float_or_missing, so overflow to infinity ends as Missing and not as a failure. Int overflow, by
 * contrast, is a failure with the exact result. Comparing and truncating are done exactly, without
 * rounding an Int to a double first.
 */
#include "core/expression/numeric_functions.h"

#include <bit>
#include <cmath>
#include <limits>

#include "core/expression/expression_tree.h"
#include "core/internal_error.h"

namespace quelt {

namespace {

// The value must not be Missing, for which std::get throws; callers test is_missing_number first.
double numeric_as_double(const NumericValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return static_cast<double>(*integer);
  }
  return std::get<double>(value);
}

bool is_missing_number(const NumericValue& value) { return std::holds_alternative<Missing>(value); }

// The layout of an IEEE 754 double: 52 fraction bits below an 11-bit exponent stored with 1023
// added. At a stored exponent of 1074, that is 1023 + 51, one fraction bit is still worth one
// half.
constexpr std::uint64_t exponent_shift = 52;
constexpr std::uint64_t exponent_mask = 0x7FF;
constexpr std::uint64_t exponent_bias = 1023;
// A biased exponent above this leaves no fraction bits: the double is
// integral, infinite or NaN.
constexpr std::uint64_t integral_exponent = 1074;

// Truncation toward zero computed on the bits; |x| < 1 gives +0.0.
double truncate_toward_zero(double x) {
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t biased = (bits >> exponent_shift) & exponent_mask;
  if (biased > integral_exponent) return x;
  if (biased < exponent_bias) return 0.0;
  // Counts the low bits worth less than one, here between 1 and 52. For 2.75 the stored exponent
  // is 1024, so 51 bits are cleared and 2.0 remains; the sign bit is kept, so -2.75 gives -2.0.
  const std::uint64_t fraction_bits = exponent_shift - (biased - exponent_bias);
  const std::uint64_t kept = bits & ~((std::uint64_t{1} << fraction_bits) - 1);
  return std::bit_cast<double>(kept);
}

// A NaN equals nothing, so it needs its own test. Counting it as integral lets power pass it to
// std::pow, whose NaN becomes Missing, instead of reporting an invalid power.
bool is_integral(double x) { return truncate_toward_zero(x) == x || std::isnan(x); }

// Exact order of an Int and a Float: -1, 0 or 1 (the Float is not NaN).
int int_float_sign(std::int64_t i, double f) {
  // The limits come first because casting a double outside the int64 range is undefined. The lower
  // bound is strict, as -2^63 itself fits.
  constexpr double two_to_63 = 9223372036854775808.0;
  if (f >= two_to_63) return -1;
  if (f < -two_to_63) return 1;
  const auto whole = static_cast<std::int64_t>(truncate_toward_zero(f));
  // Comparing as integers keeps what a cast of i would round away: 9007199254740993 stays above
  // the Float 9007199254740992.0.
  if (i != whole) return i < whole ? -1 : 1;
  // Here i equals a truncated double, so the cast is exact and only the fraction of f is left to
  // decide: 3 against 3.5 gives -1, and -3 against -3.5 gives 1.
  const auto as_float = static_cast<double>(i);
  if (f == as_float) return 0;
  return as_float < f ? -1 : 1;
}

// Whether two non-missing numbers are equal under the engine's exact order
// (a NaN has no order, so it equals nothing).
bool numbers_equal(const NumericValue& a, const NumericValue& b) {
  const auto* ai = std::get_if<std::int64_t>(&a);
  const auto* bi = std::get_if<std::int64_t>(&b);
  if (ai && bi) return *ai == *bi;
  if (!ai && !bi) return std::get<double>(a) == std::get<double>(b);
  const double f = ai ? std::get<double>(b) : std::get<double>(a);
  // Must come before int_float_sign, which would cast the NaN to an integer.
  if (std::isnan(f)) return false;
  return int_float_sign(ai ? *ai : *bi, f) == 0;
}

// Evaluates by Horner's rule from the highest coefficient down, so the arrays must list the lowest
// degree first.
double polynomial(const double (&coefficients)[8], double r) {
  double value = coefficients[7];
  for (int i = 6; i >= 0; --i) value = value * r + coefficients[i];
  return value;
}

// Coefficients of AS 241 (PPND16), lowest degree first; the denominators'
// constant term is 1.
constexpr double central_numerator[8] = {3.3871328727963666080e0,  1.3314166789178437745e+2,
                                         1.9715909503065514427e+3, 1.3731693765509461125e+4,
                                         4.5921953931549871457e+4, 6.7265770927008700853e+4,
                                         3.3430575583588128105e+4, 2.5090809287301226727e+3};
constexpr double central_denominator[8] = {1.0,
                                           4.2313330701600911252e+1,
                                           6.8718700749205790830e+2,
                                           5.3941960214247511077e+3,
                                           2.1213794301586595867e+4,
                                           3.9307895800092710610e+4,
                                           2.8729085735721942674e+4,
                                           5.2264952788528545610e+3};
// This pair is evaluated at r - 1.6 and the far pair at r - 5.0, as normal_quantile does; the
// coefficients hold only for these shifted arguments.
constexpr double near_tail_numerator[8] = {1.42343711074968357734e0,  4.63033784615654529590e0,
                                           5.76949722146069140550e0,  3.64784832476320460504e0,
                                           1.27045825245236838258e0,  2.41780725177450611770e-1,
                                           2.27238449892691845833e-2, 7.74545014278341407640e-4};
constexpr double near_tail_denominator[8] = {1.0,
                                             2.05319162663775882187e0,
                                             1.67638483018380384940e0,
                                             6.89767334985100004550e-1,
                                             1.48103976427480074590e-1,
                                             1.51986665636164571966e-2,
                                             5.47593808499534494600e-4,
                                             1.05075007164441684324e-9};
constexpr double far_tail_numerator[8] = {6.65790464350110377720e0,  5.46378491116411436990e0,
                                          1.78482653991729133580e0,  2.96560571828504891230e-1,
                                          2.65321895265761230930e-2, 1.24266094738807843860e-3,
                                          2.71155556874348757815e-5, 2.01033439929228813265e-7};
constexpr double far_tail_denominator[8] = {1.0,
                                            5.99832206555887937690e-1,
                                            1.36929880922735805310e-1,
                                            1.48753612908506148525e-2,
                                            7.86869131145613259100e-4,
                                            1.84631831751005468180e-5,
                                            1.42151175831644588870e-7,
                                            2.04426310338993978564e-15};

}  // namespace

NumericValue float_or_missing(double value) {
  if (std::isfinite(value)) return value;
  return Missing{};
}

// Only an Int changes, 3 to 3.0; a Float or Missing comes back as it is.
NumericValue as_float_value(const NumericValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return static_cast<double>(*integer);
  }
  return value;
}

NumericResult apply_sign(SignMode mode, const NumericValue& value, std::string_view expression) {
  if (is_missing_number(value)) return Missing{};
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    // Negating the smallest int64 does not fit in 64 bits. In 128 bits it gives
    // 9223372036854775808, which the failure can report exactly.
    const __int128 wide = *integer;
    const __int128 result = mode == SignMode::Identity ? wide
                            : mode == SignMode::Negate ? -wide
                                                       : (wide < 0 ? -wide : wide);
    // The upper limit is enough: no mode can take an int64 below the smallest one.
    if (result > std::numeric_limits<std::int64_t>::max()) {
      return std::unexpected(arithmetic_failure::IntegerOverflow{result, std::string(expression)});
    }
    return static_cast<std::int64_t>(result);
  }
  const double x = std::get<double>(value);
  switch (mode) {
    case SignMode::Identity:
      return float_or_missing(x);
    case SignMode::Negate:
      return float_or_missing(-x);
    case SignMode::Absolute:
      return float_or_missing(std::fabs(x));
  }
  internal_error("a sign mode");
}

NumericValue integral_part(IntegralMode mode, const NumericValue& value) {
  if (is_missing_number(value)) return Missing{};
  const double x = numeric_as_double(value);
  const double t = truncate_toward_zero(x);
  switch (mode) {
    case IntegralMode::Ceiling:
      // Truncation already rounds a negative value up, so only a positive fraction needs the step:
      // 2.3 gives 3.0 and -2.3 gives -2.0. Floor mirrors this, with -2.3 giving -3.0. An Int
      // operand comes back as a Float too.
      return float_or_missing(x > t ? t + 1.0 : t);
    case IntegralMode::Floor:
      return float_or_missing(x < t ? t - 1.0 : t);
    case IntegralMode::Truncation:
      return float_or_missing(t);
  }
  internal_error("an integral-part mode");
}

NumericResult square_root(const NumericValue& value, std::string_view expression) {
  if (is_missing_number(value)) return Missing{};
  const double x = numeric_as_double(value);
  if (x < 0.0) return std::unexpected(arithmetic_failure::SqrtOfNegative{std::string(expression)});
  return float_or_missing(std::sqrt(x));
}

NumericResult power(const NumericValue& base, const NumericValue& exponent,
                    std::string_view expression) {
  if (is_missing_number(base) || is_missing_number(exponent)) return Missing{};
  const double b = numeric_as_double(base);
  const double e = numeric_as_double(exponent);
  // Catches the two cases without a real result: zero to a negative power, such as 0 to the -1,
  // and a negative base with a fractional exponent, such as -8 to the 0.5. A result too large for
  // a double is no failure and becomes Missing.
  if ((e < 0.0 && b == 0.0) || (b < 0.0 && !is_integral(e))) {
    return std::unexpected(arithmetic_failure::InvalidPower{b, e, std::string(expression)});
  }
  return float_or_missing(std::pow(b, e));
}

// Needs p strictly between 0 and 1, which unary_math checks before the call; at 0 or 1 the
// logarithm below would be infinite.
double normal_quantile(double p) {
  const double q = p - 0.5;
  if (std::fabs(q) <= 0.425) {
    // 0.180625 is 0.425 squared, so r runs from 0 at the edges of the central range to 0.180625 at
    // p = 0.5, where q = 0 makes the result 0.
    const double r = 0.180625 - q * q;
    return q * polynomial(central_numerator, r) / polynomial(central_denominator, r);
  }
  // Both tails are computed from the smaller of p and 1 - p, and the sign is put back at the end.
  // For p = 0.01, r is about 2.146 and the value about 2.326, returned as -2.326.
  double r = std::sqrt(-std::log(q < 0.0 ? p : 1.0 - p));
  double value = 0.0;
  if (r <= 5.0) {
    r -= 1.6;
    value = polynomial(near_tail_numerator, r) / polynomial(near_tail_denominator, r);
  } else {
    r -= 5.0;
    value = polynomial(far_tail_numerator, r) / polynomial(far_tail_denominator, r);
  }
  return q < 0.0 ? -value : value;
}

NumericResult unary_math(UnaryMathFunction function, const NumericValue& value,
                         std::string_view expression) {
  if (is_missing_number(value)) return Missing{};
  const double x = numeric_as_double(value);
  switch (function) {
    case UnaryMathFunction::Exp:
      return float_or_missing(std::exp(x));
    case UnaryMathFunction::Ln:
      // A NaN passes this test and ends as Missing through the logarithm.
      if (x <= 0.0) {
        return std::unexpected(arithmetic_failure::LnOfNonpositive{"LN", std::string(expression)});
      }
      return float_or_missing(std::log(x));
    case UnaryMathFunction::Log10:
      if (x <= 0.0) {
        return std::unexpected(
            arithmetic_failure::LnOfNonpositive{"LOG10", std::string(expression)});
      }
      return float_or_missing(std::log10(x));
    case UnaryMathFunction::NormCdf:
      // The normal distribution function written as half of erfc(-x / sqrt 2). For a very negative
      // x this keeps the small tail, which 1 minus a value near 1 would lose.
      return float_or_missing(0.5 * std::erfc(x / -1.4142135623730951));
    case UnaryMathFunction::NormInv:
      if (x <= 0.0 || x >= 1.0) {
        return std::unexpected(arithmetic_failure::InvalidProbability{x, std::string(expression)});
      }
      return float_or_missing(normal_quantile(x));
  }
  internal_error("a unary math function");
}

NumericValue null_if(const NumericValue& first, const NumericValue& second) {
  if (is_missing_number(first)) return Missing{};
  // Nothing can be equal to a missing second operand, so the first is returned with its own kind,
  // an Int staying an Int.
  if (is_missing_number(second)) return first;
  if (numbers_equal(first, second)) return Missing{};
  if (std::holds_alternative<std::int64_t>(first) && std::holds_alternative<std::int64_t>(second)) {
    return first;
  }
  // With at least one Float operand the result is a Float: 3 against 3.5 gives 3.0, while 3
  // against 4 gave the Int 3 above.
  return float_or_missing(numeric_as_double(first));
}

NumericResult arithmetic_result(ArithmeticOutcome outcome) {
  struct Convert {
    NumericResult operator()(ArithmeticOutcome::Value& v) const { return v.value; }
    NumericResult operator()(ArithmeticOutcome::Overflow& o) const {
      return std::unexpected(arithmetic_failure::IntegerOverflow{o.exact, std::move(o.expression)});
    }
    NumericResult operator()(ArithmeticOutcome::ZeroDivision& z) const {
      return std::unexpected(arithmetic_failure::DivisionByZero{std::move(z.expression)});
    }
  };
  // The outcome is taken by value and visited as a non-const lvalue, which lets Convert move the
  // expression text out of it.
  return std::visit(Convert{}, outcome.result);
}

// Maps case by case and not by a cast, so the two enums need not agree in their numeric codes.
ArithmeticOperator arithmetic_operator_of(ExpressionArithmeticOperator op) {
  switch (op) {
    case ExpressionArithmeticOperator::Add:
      return ArithmeticOperator::Add;
    case ExpressionArithmeticOperator::Subtract:
      return ArithmeticOperator::Subtract;
    case ExpressionArithmeticOperator::Multiply:
      return ArithmeticOperator::Multiply;
    case ExpressionArithmeticOperator::Divide:
      return ArithmeticOperator::Divide;
  }
  internal_error("an expression arithmetic operator");
}

}  // namespace quelt
