// The producer links of inputs (`schema`) that lead back to a specification
// whose preparation is under way.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

// CopyProducerCycle at "input.<dataset>.schema" with "dataset" and "cycle",
// the location names of the specifications along the cycle, in order.
Diagnostic check_input_schema_cycle(std::string_view dataset, std::span<const std::string> cycle);

}  // namespace quelt
