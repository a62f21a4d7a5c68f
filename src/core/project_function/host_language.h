// The host languages a project function can be implemented in.
#pragma once

#include <cstdint>

namespace quelt {

// The codes are fixed.
enum class HostLanguage : std::uint8_t { Python = 0, R = 1 };

}  // namespace quelt
