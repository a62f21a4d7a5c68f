// The interval of a cut mapping that holds a number: its position among the
// sorted breaks.
#pragma once

#include <cstdint>
#include <span>

#include "core/value/owned_cell.h"

namespace quelt {

// 0 before the first break, i between break i-1 and break i, n after the
// last. With `right_closed` every interval holds its right end (a value
// equal to break i lies in interval i); otherwise its left end (interval
// i+1). The value is an Int or a Float and compares exactly against the
// breaks, which are finite and ascending (a broken invariant otherwise).
std::uint64_t cut_interval(std::span<const double> breaks, const CellRef& value,
                           bool right_closed);

}  // namespace quelt
