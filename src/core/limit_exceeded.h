// A fixed budget that a read or a check exceeded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelt {

struct LimitExceeded {
  // The budget's name, such as "source_bytes", "spec_bytes" or "yaml_depth".
  std::string resource;
  std::uint64_t limit = 0;
  // The amount found; absent when the refusing check does not know it.
  std::optional<std::uint64_t> actual;
  friend bool operator==(const LimitExceeded&, const LimitExceeded&) = default;
};

}  // namespace quelt
