// Checked arithmetic: the one place where values are added, subtracted,
// multiplied, divided and taken remainders of.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/value/owned_cell.h"

namespace quelt {

// An arithmetic operand or result: Missing, Int or Float.
using NumericValue = std::variant<Missing, std::int64_t, double>;

enum class ArithmeticOperator : std::uint8_t { Add, Subtract, Multiply, Divide, Remainder };

// The float arithmetic of the row evaluator and the column path alike: `l op
// r` on doubles, which may be non-finite. The remainder is left - n × right
// with n = left / right truncated toward zero, computed exactly; its sign
// follows the left operand. Callers deal with a zero divisor first.
inline double apply_float_operator(ArithmeticOperator op, double l, double r) {
  switch (op) {
    case ArithmeticOperator::Add:
      return l + r;
    case ArithmeticOperator::Subtract:
      return l - r;
    case ArithmeticOperator::Multiply:
      return l * r;
    case ArithmeticOperator::Divide:
      return l / r;
    case ArithmeticOperator::Remainder:
      return std::fmod(l, r);
  }
  return 0.0;
}

struct ArithmeticOutcome {
  // The result; a Float result is always finite.
  struct Value {
    NumericValue value;
    friend bool operator==(const Value&, const Value&) = default;
  };
  // An integer result outside the 64-bit range: the exact result and the
  // text of the expression that produced it.
  struct Overflow {
    __int128 exact;
    std::string expression;
    friend bool operator==(const Overflow&, const Overflow&) = default;
  };
  // Division or remainder by zero (0, 0.0 or -0.0).
  struct ZeroDivision {
    std::string expression;
    friend bool operator==(const ZeroDivision&, const ZeroDivision&) = default;
  };

  std::variant<Value, Overflow, ZeroDivision> result;
  friend bool operator==(const ArithmeticOutcome&, const ArithmeticOutcome&) = default;
};

// Applies the operator. A Missing operand gives Missing before anything else
// (a zero divisor included). Two Ints stay Int for +, - and × (or overflow)
// and for the remainder, whose sign follows the left operand; division is
// always true division on doubles (7 / 2 is 3.5). Any other combination is
// computed on doubles, and a non-finite result is Missing. The expression
// text is copied only into a failure.
ArithmeticOutcome apply_arithmetic(ArithmeticOperator op, const NumericValue& left,
                                   const NumericValue& right, std::string_view expression);

}  // namespace quelt
