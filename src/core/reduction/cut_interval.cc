#include "core/reduction/cut_interval.h"

#include <algorithm>
#include <cmath>

#include "core/internal_error.h"
#include "core/value/scalar_order.h"

namespace quelt {

std::uint64_t cut_interval(std::span<const double> breaks, const CellRef& value,
                           bool right_closed) {
  // The breaks the value passes form a prefix of the sorted list, so its
  // end is found by halving.
  const auto passed = [&value, right_closed](double cut) {
    QUELT_CHECK(std::isfinite(cut), "cut breaks are finite");
    const ScalarOrder order = compare_scalar_values(CellRef{cut}, value);
    QUELT_CHECK(order.has_value(), "numeric pair");
    return right_closed ? *order < 0 : *order <= 0;
  };
  return static_cast<std::uint64_t>(
      std::partition_point(breaks.begin(), breaks.end(), passed) - breaks.begin());
}

}  // namespace quelt
