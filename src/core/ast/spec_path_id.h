// The id of a spec path, for the many records that only carry one; the
// arena that gives the ids their meaning is in spec_path.h.
#pragma once

#include <cstdint>

namespace quelt {

// The index of a segment, standing for the whole path from the root to it.
using SpecPathId = std::uint32_t;
inline constexpr SpecPathId kSpecPathRoot = 0;

}  // namespace quelt
