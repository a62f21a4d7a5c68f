// The numeric scalar functions of the expression language (ABS, CEIL, FLOOR,
// TRUNC, SQRT, POWER, EXP, LN, LOG10, NORM_CDF, NORM_INV, NULLIF) and the
// sign of unary plus and minus.
//
// Each is a pure routine over NumericValues. All but `apply_sign` and
// `null_if` work in doubles (an Int is first converted to the nearest
// double), and every double result goes through the finiteness check: a
// finite result is a Float, an infinite or NaN one is Missing, never a
// failure. A domain failure carries the whole expression's source text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "core/numeric/arithmetic.h"

namespace quelt {

enum class ExpressionArithmeticOperator : std::uint8_t;

namespace arithmetic_failure {
struct IntegerOverflow {
  __int128 value = 0;  // the exact result
  std::string expression;
  friend bool operator==(const IntegerOverflow&, const IntegerOverflow&) = default;
};
struct DivisionByZero {
  std::string expression;
  friend bool operator==(const DivisionByZero&, const DivisionByZero&) = default;
};
struct SqrtOfNegative {
  std::string expression;
  friend bool operator==(const SqrtOfNegative&, const SqrtOfNegative&) = default;
};
struct LnOfNonpositive {
  std::string_view function;  // "LN" or "LOG10"
  std::string expression;
  friend bool operator==(const LnOfNonpositive&, const LnOfNonpositive&) = default;
};
struct InvalidPower {
  double base = 0;
  double exponent = 0;
  std::string expression;
  friend bool operator==(const InvalidPower&, const InvalidPower&) = default;
};
struct InvalidProbability {
  double value = 0;
  std::string expression;
  friend bool operator==(const InvalidProbability&, const InvalidProbability&) = default;
};
}  // namespace arithmetic_failure

// The failure of the numeric functions and of the checked arithmetic; each
// becomes the diagnostic kind of the same name.
using ArithmeticFailure =
    std::variant<arithmetic_failure::IntegerOverflow, arithmetic_failure::DivisionByZero,
                 arithmetic_failure::SqrtOfNegative, arithmetic_failure::LnOfNonpositive,
                 arithmetic_failure::InvalidPower, arithmetic_failure::InvalidProbability>;

using NumericResult = std::expected<NumericValue, ArithmeticFailure>;

// Unary plus (0), unary minus (1) and ABS (2).
enum class SignMode : std::uint8_t { Identity, Negate, Absolute };

// CEIL (0), FLOOR (1) and TRUNC (2).
enum class IntegralMode : std::uint8_t { Ceiling, Floor, Truncation };

// EXP (0), LN (1), LOG10 (2), NORM_CDF (3) and NORM_INV (4).
enum class UnaryMathFunction : std::uint8_t { Exp, Ln, Log10, NormCdf, NormInv };

// Int: exact in 128 bits, IntegerOverflow outside the 64-bit range (only the
// negation or absolute value of the minimum); Float: the sign bit kept,
// flipped or cleared.
NumericResult apply_sign(SignMode mode, const NumericValue& value, std::string_view expression);

// Always a Float, also for an Int: truncation toward zero on the bits (|x| < 1
// gives +0.0), then one step up or down for the ceiling or the floor.
NumericValue integral_part(IntegralMode mode, const NumericValue& value);

// SqrtOfNegative below zero (-0.0 is not below zero).
NumericResult square_root(const NumericValue& value, std::string_view expression);

// InvalidPower for a zero base with a negative exponent, and for a negative
// base with a fractional exponent.
NumericResult power(const NumericValue& base, const NumericValue& exponent,
                    std::string_view expression);

// LnOfNonpositive for LN and LOG10 at 0 and below; InvalidProbability for
// NORM_INV outside the open interval (0, 1).
NumericResult unary_math(UnaryMathFunction function, const NumericValue& value,
                         std::string_view expression);

// Missing when the first is Missing or equals the second (Int and Float
// compared exactly); the first unchanged when the second is Missing; else
// the first, as a Float when either is a Float.
NumericValue null_if(const NumericValue& first, const NumericValue& second);

// Float when finite, else Missing.
NumericValue float_or_missing(double value);

// An Int becomes the Float of the same value; Missing and Float unchanged.
NumericValue as_float_value(const NumericValue& value);

// The outcome of the checked arithmetic as a result of this family: a value,
// or its overflow or zero division as the failure of the same name.
NumericResult arithmetic_result(ArithmeticOutcome outcome);

// The checked-arithmetic operator of an operator written in an expression.
ArithmeticOperator arithmetic_operator_of(ExpressionArithmeticOperator op);

// The inverse of the standard normal distribution function by Wichura's
// algorithm AS 241 (PPND16), for 0 < p < 1.
double normal_quantile(double p);

}  // namespace quelt
