// Where a node or a failure lies in a YAML text.
#pragma once

#include <cstdint>

namespace quelt {

// Accepted texts are ASCII, so bytes and characters coincide.
struct YamlPosition {
  std::uint64_t offset = 0;  // bytes before the position, from the start of the text
  std::uint64_t line = 1;    // 1-based
  std::uint64_t column = 1;  // 1-based, from the start of the line
  friend bool operator==(const YamlPosition&, const YamlPosition&) = default;
};

}  // namespace quelt
