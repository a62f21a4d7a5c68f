// The component chain of a dtc call: a date-time text may leave out its finer
// components but not a coarser one below the finest it gives.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

// Presence of year, month, day, hour, minute and second, in that order.
using DtcComponents = std::array<bool, 6>;

// One DateTextGap per component missing below the finest one given, at
// call path + "." + the missing component, with "field" (the missing
// component) and "finer" (the finest given one). Empty when nothing is given.
std::vector<Diagnostic> check_dtc_field_chain(std::string_view call_path,
                                              const DtcComponents& given);

}  // namespace quelt
