// The byte budget shared by the lock-file readers.
#pragma once

#include <optional>
#include <string_view>

#include "core/limit_exceeded.h"

namespace quelt {

// The `spec_bytes` refusal of a lock longer than 8 MiB, or nothing.
inline std::optional<LimitExceeded> lock_byte_limit(std::string_view bytes) {
  if (bytes.size() <= kSpecBytesLimit) return std::nullopt;
  return LimitExceeded{kSpecBytesResource, kSpecBytesLimit, bytes.size()};
}

}  // namespace quelt
