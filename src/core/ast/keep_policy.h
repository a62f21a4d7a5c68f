// Which record a lookup keeps when several match, as the specification
// declares it and the binders read it.
#pragma once

#include <cstdint>

namespace quelt {

// Which record a lookup keeps when several match.
enum class KeepPolicy : std::uint8_t { First = 0, Last = 1, None = 2 };

}  // namespace quelt
