/*
 * Tests the length against the limit before reserving, and turns a failed allocation into the same
 * empty result.
 */
#include "core/value/text_capacity.h"

#include <new>

namespace quelt {

std::optional<std::string> reserve_text_capacity(std::uint64_t length) {
  if (length > kMaxTextValueBytes) return std::nullopt;
  std::string text;
  try {
    text.reserve(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return text;
}

}  // namespace quelt
