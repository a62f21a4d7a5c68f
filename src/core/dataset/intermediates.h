// What the named intermediates need of the engine beside their relations:
// the distance that a `nearest` lookup compares between a candidate's value
// and the current row's.
#pragma once

#include "core/value/owned_cell.h"

namespace quelt {

// The result of the declared difference operation made a distance: Missing
// stays Missing, an Int becomes its absolute value (the smallest int64
// becomes the largest, as its negation does not exist), a finite Float its
// absolute value; an infinite or NaN Float and every other kind become
// Missing, so that no candidate is ordered by them.
OwnedCell absolute_difference_value(const OwnedCell& difference);

}  // namespace quelt
