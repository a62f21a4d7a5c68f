#include "core/dataset/intermediates.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quelt {

OwnedCell absolute_difference_value(const OwnedCell& difference) {
  if (const auto* whole = std::get_if<std::int64_t>(&difference)) {
    if (*whole == std::numeric_limits<std::int64_t>::min()) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return *whole < 0 ? -*whole : *whole;
  }
  if (const auto* number = std::get_if<double>(&difference)) {
    if (!std::isfinite(*number)) return Missing{};
    return std::fabs(*number);
  }
  return Missing{};
}

}  // namespace quelt
