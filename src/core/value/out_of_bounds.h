// A cell read outside a table, a frame or a view: the row and column asked.
#pragma once

#include <cstdint>

namespace quelt {

struct OutOfBounds {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  friend bool operator==(const OutOfBounds&, const OutOfBounds&) = default;
};

}  // namespace quelt
