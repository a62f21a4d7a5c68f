// The total order under which a reduction sorts the values of one group, and
// the two reductions that other reducers build on: the count of distinct
// values and the sum or mean of numeric values.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/value/owned_cell.h"

namespace quelt {

// Values of different families order by family (Missing, Str, the numbers,
// Date, DateTime, Bool); booleans false first; anything else by
// compare_scalar_values. Two values of one family that do not compare (two
// Missing values) are a broken invariant.
std::strong_ordering compare_same_family_values(const CellRef& left, const CellRef& right);

namespace reduction_failure {
// A Str, Bool, Date or DateTime value where a number is needed; the position
// counts every value of the list, missing ones included.
struct NotNumeric {
  std::uint64_t position = 0;
  ValueKind kind{};
  friend bool operator==(const NotNumeric&, const NotNumeric&) = default;
};
// More values than a signed 64-bit count holds.
struct CountOverflow {
  friend bool operator==(const CountOverflow&, const CountOverflow&) = default;
};
// Two integers whose exact sum or difference leaves the 64-bit range; the
// position is that of the value whose addition or subtraction overflowed.
struct IntegerOverflow {
  __int128 exact = 0;
  std::string expression;
  std::uint64_t position = 0;
  friend bool operator==(const IntegerOverflow&, const IntegerOverflow&) = default;
};
}  // namespace reduction_failure

using ValueReductionFailure =
    std::variant<reduction_failure::NotNumeric, reduction_failure::CountOverflow,
                 reduction_failure::IntegerOverflow>;

// Missing for an empty list; otherwise Int, the number of distinct values
// that are not missing (Int 1 and Float 1.0 are one value).
std::expected<OwnedCell, ValueReductionFailure> count_distinct_values(
    std::span<const CellRef> values);

// One pass over the numbers, missing values skipped. Int + Int is exact (an
// overflow fails); any float makes the sum a float, and a sum that is not
// finite stays missing for the rest of the pass. No number gives missing.
// The mean is always a Float, missing when not finite.
std::expected<OwnedCell, ValueReductionFailure> sum_or_mean_values(std::span<const CellRef> values,
                                                                   bool mean,
                                                                   std::string_view expression);

}  // namespace quelt
