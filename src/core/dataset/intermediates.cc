/*
 * Runs the declared difference over two operands and folds the signed answer into a distance. A
 * diagnostic passes through to the caller, while the two remaining outcomes are treated as
 * internal errors.
 */
#include "core/dataset/intermediates.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/dataset/temporal_evaluation.h"
#include "core/internal_error.h"

namespace quelt {

OwnedCell absolute_difference_value(const OwnedCell& difference) {
  if (const auto* whole = std::get_if<std::int64_t>(&difference)) {
    // Must come before the negation below, which for this value would be signed overflow and so
    // undefined behaviour.
    if (*whole == std::numeric_limits<std::int64_t>::min()) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return *whole < 0 ? -*whole : *whole;
  }
  if (const auto* number = std::get_if<double>(&difference)) {
    // NaN compares false with every number, so letting it through would break an ordering by
    // distance.
    if (!std::isfinite(*number)) return Missing{};
    return std::fabs(*number);
  }
  return Missing{};
}

std::variant<OwnedCell, Diagnostic> intermediate_difference(const TemporalVerbCall& difference,
                                                            const CellRef& source,
                                                            const CellRef& to) {
  const std::array<CellRef, 2> operands = {source, to};
  TemporalResult result = apply_temporal_operation(difference, operands);
  if (const auto* value = std::get_if<OwnedCell>(&result)) return absolute_difference_value(*value);
  // The pointer is non-const so that the diagnostic is really moved out of the local result.
  if (auto* diagnostic = std::get_if<Diagnostic>(&result)) return std::move(*diagnostic);
  QUELT_CHECK(!std::holds_alternative<temporal_outcome::ArityMismatch>(result),
              "a difference reads two operands");
  // A difference declares no `invalid` value, so it has no invalid outcome.
  internal_error("a difference has no invalid outcome");
}

}  // namespace quelt
