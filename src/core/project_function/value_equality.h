// Whether the value a project function returned for a test case equals the
// case's expected result, at the function's comparison decimals.
#pragma once

#include <cstdint>

#include "core/value/owned_cell.h"

namespace quelt {

// Floats are compared after rounding both to `decimals` places (below 324;
// beyond that no double has further digits and they compare as they are);
// every other value must match exactly, of the same kind: an int never
// equals a float. Negative decimals make every pair unequal.
//
// Rounding works on the exact binary value: the scaled magnitude's integer
// part is raised by one when the discarded fraction reaches one half less
// 2^-26, so 2.675 (stored just below) still rounds to 2.68. A value that
// rounds to zero counts as non-negative, so -0.004 equals 0.004 at 2.
bool values_equal_at_decimals(const OwnedCell& first, const OwnedCell& second,
                              std::int64_t decimals);

}  // namespace quelt
