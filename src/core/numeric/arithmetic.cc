/*
 * Applies one operator to two numeric values and answers with a value, an overflow or a division
 * by zero. Missing operands are settled first, then zero divisors; two integers are then computed
 * exactly, and what remains goes through floating point.
 */
#include "core/numeric/arithmetic.h"

#include <cmath>
#include <limits>

namespace quelt {

namespace {

double as_double(const NumericValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return static_cast<double>(*integer);
  }
  return std::get<double>(value);
}

ArithmeticOutcome value(NumericValue result) {
  return ArithmeticOutcome{ArithmeticOutcome::Value{result}};
}

// The exact result travels with the overflow: 9223372036854775807 plus 1 reports
// 9223372036854775808 instead of wrapping.
ArithmeticOutcome integer_result(__int128 exact, std::string_view expression) {
  if (exact < std::numeric_limits<std::int64_t>::min() ||
      exact > std::numeric_limits<std::int64_t>::max()) {
    return ArithmeticOutcome{ArithmeticOutcome::Overflow{exact, std::string(expression)}};
  }
  return value(static_cast<std::int64_t>(exact));
}

}  // namespace

ArithmeticOutcome apply_arithmetic(ArithmeticOperator op, const NumericValue& left,
                                   const NumericValue& right, std::string_view expression) {
  // This must precede as_double, whose std::get would throw on Missing. It also makes Missing
  // divided by zero Missing, not a zero division.
  if (std::holds_alternative<Missing>(left) || std::holds_alternative<Missing>(right)) {
    return value(Missing{});
  }
  const double l = as_double(left);
  const double r = as_double(right);
  // Catches integer zero and both floating zeros, and so keeps a zero divisor from the integer
  // remainder below.
  if ((op == ArithmeticOperator::Divide || op == ArithmeticOperator::Remainder) && r == 0.0) {
    return ArithmeticOutcome{ArithmeticOutcome::ZeroDivision{std::string(expression)}};
  }

  const auto* left_int = std::get_if<std::int64_t>(&left);
  const auto* right_int = std::get_if<std::int64_t>(&right);
  if (left_int != nullptr && right_int != nullptr) {
    // 128 bits hold every sum, difference and product of two 64-bit values,
    // and the remainder of the smallest value by -1 without trapping.
    const __int128 a = *left_int;
    const __int128 b = *right_int;
    switch (op) {
      case ArithmeticOperator::Add:
        return integer_result(a + b, expression);
      case ArithmeticOperator::Subtract:
        return integer_result(a - b, expression);
      case ArithmeticOperator::Multiply:
        return integer_result(a * b, expression);
      case ArithmeticOperator::Remainder:
        return integer_result(a % b, expression);
      // Integers have no integer quotient here: 7 and 2 go on as 7.0 and 2.0.
      case ArithmeticOperator::Divide:
        break;
    }
  }

  const double result = apply_float_operator(op, l, r);
  // An infinite or NaN result becomes Missing; only the integer path reports an overflow.
  if (!std::isfinite(result)) return value(Missing{});
  return value(result);
}

}  // namespace quelt
