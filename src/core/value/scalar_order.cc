#include "core/value/scalar_order.h"

#include <cmath>
#include <cstdint>
#include <string_view>

namespace quelt {

namespace {

std::partial_ordering compare_int_with_float(std::int64_t integer, double real) {
  constexpr double two_to_63 = 9223372036854775808.0;
  if (std::isnan(real)) return std::partial_ordering::unordered;
  if (real >= two_to_63) return std::partial_ordering::less;
  if (real < -two_to_63) return std::partial_ordering::greater;
  // In range, so the truncation converts exactly.
  const auto whole = static_cast<std::int64_t>(std::trunc(real));
  if (integer != whole) return integer <=> whole;
  return static_cast<double>(integer) <=> real;
}

std::partial_ordering reverse(std::partial_ordering order) { return 0 <=> order; }

}  // namespace

std::partial_ordering compare_scalar_values(const CellRef& left, const CellRef& right) {
  if (const auto* a = std::get_if<std::string_view>(&left)) {
    if (const auto* b = std::get_if<std::string_view>(&right)) {
      // string_view compares bytes as unsigned char.
      return a->compare(*b) <=> 0;
    }
    return std::partial_ordering::unordered;
  }
  if (const auto* a = std::get_if<std::int64_t>(&left)) {
    if (const auto* b = std::get_if<std::int64_t>(&right)) return *a <=> *b;
    if (const auto* b = std::get_if<double>(&right)) return compare_int_with_float(*a, *b);
    return std::partial_ordering::unordered;
  }
  if (const auto* a = std::get_if<double>(&left)) {
    if (const auto* b = std::get_if<double>(&right)) return *a <=> *b;
    if (const auto* b = std::get_if<std::int64_t>(&right)) {
      return reverse(compare_int_with_float(*b, *a));
    }
    return std::partial_ordering::unordered;
  }
  if (const auto* a = std::get_if<CalendarDate>(&left)) {
    if (const auto* b = std::get_if<CalendarDate>(&right)) return *a <=> *b;
    return std::partial_ordering::unordered;
  }
  if (const auto* a = std::get_if<DateTime>(&left)) {
    if (const auto* b = std::get_if<DateTime>(&right)) return *a <=> *b;
    return std::partial_ordering::unordered;
  }
  return std::partial_ordering::unordered;
}

bool value_kinds_have_order(ValueKind left, ValueKind right) {
  const auto is_number = [](ValueKind kind) {
    return kind == ValueKind::Int || kind == ValueKind::Float;
  };
  if (is_number(left) || is_number(right)) return is_number(left) && is_number(right);
  return left == right &&
         (left == ValueKind::Str || left == ValueKind::Date || left == ValueKind::DateTime);
}

std::partial_ordering compare_owned_cells(const OwnedCell& left, const OwnedCell& right) {
  return compare_scalar_values(borrow_cell(left), borrow_cell(right));
}

}  // namespace quelt
