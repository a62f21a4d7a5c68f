/*
 * Orders two borrowed cells by dispatching on the left cell's type and then on the right's, with a
 * missing operand reported before the types are looked at. Numeric pairs go through two helpers,
 * the mixed one falling back on the float one to settle ties. A separate predicate answers from
 * kinds alone whether such an order exists, so its rule and the dispatch have to change together.
 */
#include "core/value/scalar_order.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "core/internal_error.h"

namespace quelt {

namespace {

std::weak_ordering order_of_finite_floats(double left, double right) {
  QUELT_CHECK(!std::isnan(left) && !std::isnan(right), "float cells are finite");
  if (left < right) return std::weak_ordering::less;
  if (left > right) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::weak_ordering order_int_with_float(std::int64_t integer, double real) {
  constexpr double two_to_63 = 9223372036854775808.0;
  QUELT_CHECK(!std::isnan(real), "float cells are finite");
  // 2^63 is one above the largest int and -2^63 is the smallest, hence >= here and a strict <
  // below. These tests also take out the infinities, leaving only values the cast can hold.
  if (real >= two_to_63) return std::weak_ordering::less;
  if (real < -two_to_63) return std::weak_ordering::greater;
  // In range, so the truncation converts exactly.
  const auto whole = static_cast<std::int64_t>(std::trunc(real));
  // Different whole parts settle the order: 4 against 3.5 compares 4 with 3. On a tie the fraction
  // decides: 2 against 2.5 is less, -2 against -2.5 is greater.
  if (integer != whole) return integer <=> whole;
  return order_of_finite_floats(static_cast<double>(integer), real);
}

}  // namespace

std::string_view scalar_order_error_text(ScalarOrderError error) {
  switch (error) {
    case ScalarOrderError::MissingOperand:
      return "MissingOperand";
    case ScalarOrderError::IncompatibleTypes:
      return "IncompatibleTypes";
  }
  internal_error("a scalar order error in range");
}

ScalarOrder compare_scalar_values(const CellRef& left, const CellRef& right) {
  if (std::holds_alternative<Missing>(left) || std::holds_alternative<Missing>(right)) {
    return std::unexpected(ScalarOrderError::MissingOperand);
  }
  const auto incompatible = std::unexpected(ScalarOrderError::IncompatibleTypes);
  if (const auto* a = std::get_if<std::string_view>(&left)) {
    // string_view compares bytes as unsigned char.
    if (const auto* b = std::get_if<std::string_view>(&right)) return a->compare(*b) <=> 0;
    return incompatible;
  }
  if (const auto* a = std::get_if<std::int64_t>(&left)) {
    if (const auto* b = std::get_if<std::int64_t>(&right)) return *a <=> *b;
    if (const auto* b = std::get_if<double>(&right)) return order_int_with_float(*a, *b);
    return incompatible;
  }
  if (const auto* a = std::get_if<double>(&left)) {
    if (const auto* b = std::get_if<double>(&right)) return order_of_finite_floats(*a, *b);
    if (const auto* b = std::get_if<std::int64_t>(&right)) {
      // The helper takes the int first, so its answer is for the swapped pair; comparing 0 with it
      // turns less into greater and back.
      return 0 <=> order_int_with_float(*b, *a);
    }
    return incompatible;
  }
  if (const auto* a = std::get_if<CalendarDate>(&left)) {
    if (const auto* b = std::get_if<CalendarDate>(&right)) return std::weak_order(*a, *b);
    return incompatible;
  }
  if (const auto* a = std::get_if<DateTime>(&left)) {
    if (const auto* b = std::get_if<DateTime>(&right)) return std::weak_order(*a, *b);
    return incompatible;
  }
  // A bool on the left matches no branch above and ends here, even against another bool.
  return incompatible;
}

ScalarOrder compare_owned_cells(const OwnedCell& left, const OwnedCell& right) {
  return compare_scalar_values(borrow_cell(left), borrow_cell(right));
}

bool value_kinds_have_order(ValueKind left, ValueKind right) {
  const auto is_number = [](ValueKind kind) {
    return kind == ValueKind::Int || kind == ValueKind::Float;
  };
  // One number paired with a non-number stops here as false; past this line neither kind is a
  // number.
  if (is_number(left) || is_number(right)) return is_number(left) && is_number(right);
  return left == right &&
         (left == ValueKind::Str || left == ValueKind::Date || left == ValueKind::DateTime);
}

}  // namespace quelt
