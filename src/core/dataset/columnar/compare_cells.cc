/*
 * Orders two cells by testing the kind of the first and then of the second, so a pair either
 * reaches a comparison within its family or falls out as unordered. An int against a float is
 * split into whole part and fraction, because converting a large int to double can round it.
 */
#include "core/dataset/columnar/compare_cells.h"

#include <cmath>
#include <cstdint>

namespace quelt {
namespace {

// An int against a float, neither converted inexactly.
std::partial_ordering compare_int_float(std::int64_t integer, double floating) {
  // NaN has to leave first: both range tests below are false for it, and casting it to an integer
  // is undefined.
  if (std::isnan(floating)) return std::partial_ordering::unordered;
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (floating >= kTwoTo63) return std::partial_ordering::less;
  // Strict, because -2^63 is itself an int64 value, while 2^63 above is one past the largest.
  if (floating < -kTwoTo63) return std::partial_ordering::greater;
  const double whole = std::trunc(floating);
  const auto truncated = static_cast<std::int64_t>(whole);
  // With 3 against 3.5 the whole parts tie and 0.0 <=> 0.5 gives less; -3 against -3.5 gives
  // greater.
  if (integer != truncated) return integer <=> truncated;
  // The fraction of a double is exact.
  return 0.0 <=> floating - whole;
}

}  // namespace

std::partial_ordering compare_scalar_values(const CellRef& first, const CellRef& second) {
  if (const auto* a = std::get_if<std::string_view>(&first)) {
    if (const auto* b = std::get_if<std::string_view>(&second)) return *a <=> *b;
    return std::partial_ordering::unordered;
  }
  if (const auto* a = std::get_if<std::int64_t>(&first)) {
    if (const auto* b = std::get_if<std::int64_t>(&second)) return *a <=> *b;
    if (const auto* b = std::get_if<double>(&second)) return compare_int_float(*a, *b);
    return std::partial_ordering::unordered;
  }
  if (const auto* a = std::get_if<double>(&first)) {
    if (const auto* b = std::get_if<double>(&second)) return *a <=> *b;
    if (const auto* b = std::get_if<std::int64_t>(&second)) {
      // Comparing 0 with the swapped result turns less into greater and back, and keeps unordered.
      return 0 <=> compare_int_float(*b, *a);
    }
    return std::partial_ordering::unordered;
  }
  if (const auto* a = std::get_if<CalendarDate>(&first)) {
    if (const auto* b = std::get_if<CalendarDate>(&second)) return *a <=> *b;
    return std::partial_ordering::unordered;
  }
  if (const auto* a = std::get_if<DateTime>(&first)) {
    if (const auto* b = std::get_if<DateTime>(&second)) return *a <=> *b;
    return std::partial_ordering::unordered;
  }
  // Missing and bools have no order.
  return std::partial_ordering::unordered;
}

std::partial_ordering compare_owned_cells(const OwnedCell& first, const OwnedCell& second) {
  return compare_scalar_values(borrow_cell(first), borrow_cell(second));
}

}  // namespace quelt
