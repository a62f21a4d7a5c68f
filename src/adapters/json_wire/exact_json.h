// Reading one JSON text into the engine's owned JSON tree.
//
// Numbers keep the exact token they were written with; objects keep their
// members sorted by key bytes, and a repeated key keeps its last value.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace quelt {

// Containers may nest this deep (the root container is level 1).
inline constexpr std::uint32_t kExactJsonDepthLimit = 127;

struct JsonReadFailure {
  // "invalid exact JSON tree" or "JSON recursion limit exceeded".
  std::string message;
  friend bool operator==(const JsonReadFailure&, const JsonReadFailure&) = default;
};

// Exactly one JSON text, with blanks (space, tab, line feed, carriage
// return) only around it. The bytes must be UTF-8.
std::expected<JsonValue, JsonReadFailure> parse_exact_json_bytes(std::string_view bytes);

}  // namespace quelt
