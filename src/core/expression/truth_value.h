// Three-valued truth: TRUE, FALSE and MISSING (unknown).
#pragma once

#include <cstdint>

namespace quelt {

enum class TruthValue : std::uint8_t { True = 0, False = 1, Missing = 2 };

// TRUE and FALSE swap; MISSING stays MISSING.
constexpr TruthValue truth_not(TruthValue value) {
  switch (value) {
    case TruthValue::True:
      return TruthValue::False;
    case TruthValue::False:
      return TruthValue::True;
    case TruthValue::Missing:
      break;
  }
  return TruthValue::Missing;
}

// FALSE if either side is FALSE; else MISSING if either is MISSING; else TRUE.
constexpr TruthValue truth_and(TruthValue left, TruthValue right) {
  if (left == TruthValue::False || right == TruthValue::False) return TruthValue::False;
  if (left == TruthValue::Missing || right == TruthValue::Missing) return TruthValue::Missing;
  return TruthValue::True;
}

// TRUE if either side is TRUE; else MISSING if either is MISSING; else FALSE.
constexpr TruthValue truth_or(TruthValue left, TruthValue right) {
  if (left == TruthValue::True || right == TruthValue::True) return TruthValue::True;
  if (left == TruthValue::Missing || right == TruthValue::Missing) return TruthValue::Missing;
  return TruthValue::False;
}

constexpr TruthValue truth_of(bool value) { return value ? TruthValue::True : TruthValue::False; }

}  // namespace quelt
