// What the named intermediates need of the engine beside their relations:
// the distance that a `nearest` lookup compares between a candidate's value
// and the current row's.
#pragma once

#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct TemporalVerbCall;

// The result of the declared difference operation made a distance: Missing
// stays Missing, an Int becomes its absolute value (the smallest int64
// becomes the largest, as its negation does not exist), a finite Float its
// absolute value; an infinite or NaN Float and every other kind become
// Missing, so that no candidate is ordered by them.
OwnedCell absolute_difference_value(const OwnedCell& difference);

// The distance between a candidate's `source` value and the current row's
// `to` value: the declared difference (a diff with its unit) from source to
// `to`, made a distance by absolute_difference_value. The operation's
// conditions (an operand of the wrong kind) are returned as they are.
std::variant<OwnedCell, Diagnostic> intermediate_difference(const TemporalVerbCall& difference,
                                                            const CellRef& source,
                                                            const CellRef& to);

}  // namespace quelt
