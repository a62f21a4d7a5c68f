// A cell read outside a table, a frame or a frame view: the row and column
// that were asked for.
#pragma once

#include <cstdint>

namespace quelt {

struct OutOfBounds {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  friend bool operator==(const OutOfBounds&, const OutOfBounds&) = default;
};

}  // namespace quelt
