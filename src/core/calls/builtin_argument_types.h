// Literal operands of temporal-arithmetic calls whose parameter takes an
// integer: the days of a date shift, and the amount of a date-time shift in
// whole seconds.
#pragma once

#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct TemporalVerbCall;

// One diagnostic per float literal given where an integer is taken, in
// operand order.
std::vector<Diagnostic> check_builtin_argument_types(const TemporalVerbCall& call);

}  // namespace quelt
