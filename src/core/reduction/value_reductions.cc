/*
 * Gives the values of a group a total order and provides two reductions. The distinct count copies
 * the values that are present, sorts them with that order and counts the places where neighbours
 * differ. The sum or mean folds the numbers in list order through a small state machine and does
 * not use the sort order. Neither keeps state between calls; bad data comes back as a failure
 * value, while a broken invariant goes to internal_error.
 */
#include "core/reduction/value_reductions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/internal_error.h"
#include "core/value/scalar_order.h"

namespace quelt {
namespace {

// Int and Float share rank 2, so a mixed pair goes on to the comparison by value; with ranks of
// their own, 1 and 1.0 would sort apart and count twice.
int family_rank(const CellRef& value) {
  switch (cell_kind(value)) {
    case CellKind::Missing:
      return 0;
    case CellKind::Str:
      return 1;
    case CellKind::Int:
    case CellKind::Float:
      return 2;
    case CellKind::Date:
      return 3;
    case CellKind::DateTime:
      return 4;
    case CellKind::Bool:
      return 5;
  }
  internal_error("a cell is one of seven kinds");
}

bool is_numeric_cell(const CellRef& value) {
  return std::holds_alternative<std::int64_t>(value) || std::holds_alternative<double>(value);
}

}  // namespace

std::strong_ordering compare_same_family_values(const CellRef& left, const CellRef& right) {
  const int left_rank = family_rank(left);
  const int right_rank = family_rank(right);
  if (left_rank != right_rank) return left_rank <=> right_rank;
  // Equal ranks mean that right holds a bool as well, so the std::get cannot throw.
  if (const bool* left_bool = std::get_if<bool>(&left)) {
    return *left_bool <=> std::get<bool>(right);
  }
  const ScalarOrder order = compare_scalar_values(left, right);
  if (!order) internal_error("values of one family compare");
  if (*order < 0) return std::strong_ordering::less;
  if (*order > 0) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

std::expected<OwnedCell, ValueReductionFailure> count_distinct_values(
    std::span<const CellRef> values) {
  if (values.empty()) return OwnedCell{Missing{}};
  // Missing values are left out before the sort, because comparing two of them would end in the
  // internal error.
  std::vector<CellRef> present;
  present.reserve(values.size());
  for (const CellRef& value : values) {
    if (!std::holds_alternative<Missing>(value)) present.push_back(value);
  }
  std::stable_sort(present.begin(), present.end(), [](const CellRef& a, const CellRef& b) {
    return compare_same_family_values(a, b) < 0;
  });
  // The first value has no predecessor, so it is counted here. Sorted values 1, 1.0, 2 start at 1,
  // the first pair adds nothing and the second makes 2; a list of only missing values gives 0.
  std::uint64_t count = present.empty() ? 0 : 1;
  for (std::size_t index = 1; index < present.size(); ++index) {
    if (compare_same_family_values(present[index - 1], present[index]) != 0) ++count;
  }
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(reduction_failure::CountOverflow{});
  }
  return OwnedCell{static_cast<std::int64_t>(count)};
}

std::expected<OwnedCell, ValueReductionFailure> sum_or_mean_values(std::span<const CellRef> values,
                                                                   bool mean,
                                                                   std::string_view expression) {
  enum class Accumulator : std::uint8_t { Empty, Integer, Floating, Invalid };
  Accumulator state = Accumulator::Empty;
  std::int64_t integer_sum = 0;
  double float_sum = 0.0;
  std::int64_t count = 0;
  for (std::uint64_t position = 0; position < values.size(); ++position) {
    const CellRef& value = values[position];
    if (std::holds_alternative<Missing>(value)) continue;
    if (!is_numeric_cell(value)) {
      return std::unexpected(reduction_failure::NotNumeric{position, value_kind_of(value)});
    }
    if (count == std::numeric_limits<std::int64_t>::max()) {
      return std::unexpected(reduction_failure::CountOverflow{});
    }
    ++count;
    const std::int64_t* integer = std::get_if<std::int64_t>(&value);
    const double as_float =
        integer != nullptr ? static_cast<double>(*integer) : std::get<double>(value);
    // The first number sets the state, which never moves back. An Invalid state does not end the
    // loop, so a later value that is not numeric still fails the call.
    switch (state) {
      case Accumulator::Empty:
        if (integer != nullptr) {
          state = Accumulator::Integer;
          integer_sum = *integer;
        } else {
          state = Accumulator::Floating;
          float_sum = as_float;
        }
        break;
      case Accumulator::Integer:
        if (integer != nullptr) {
          std::int64_t sum = 0;
          // An overflow fails a mean as well as a sum. With integer_sum at 9223372036854775807 and
          // a value of 1, exact is 9223372036854775808.
          if (__builtin_add_overflow(integer_sum, *integer, &sum)) {
            return std::unexpected(reduction_failure::IntegerOverflow{
                static_cast<__int128>(integer_sum) + *integer, std::string(expression), position});
          }
          integer_sum = sum;
        } else {
          state = Accumulator::Floating;
          float_sum = static_cast<double>(integer_sum) + as_float;
        }
        break;
      case Accumulator::Floating:
        float_sum += as_float;
        break;
      case Accumulator::Invalid:
        break;
    }
    if (state == Accumulator::Floating && !std::isfinite(float_sum)) state = Accumulator::Invalid;
  }
  switch (state) {
    case Accumulator::Empty:
    case Accumulator::Invalid:
      return OwnedCell{Missing{}};
    case Accumulator::Integer:
      if (!mean) return OwnedCell{integer_sum};
      float_sum = static_cast<double>(integer_sum);
      break;
    case Accumulator::Floating:
      if (!mean) return OwnedCell{float_sum};
      break;
  }
  // The Integer and Floating states need at least one number, so count is not zero here; Ints 1
  // and 2 give 3.0 / 2 = 1.5.
  const double average = float_sum / static_cast<double>(count);
  if (!std::isfinite(average)) return OwnedCell{Missing{}};
  return OwnedCell{average};
}

}  // namespace quelt
