// Decoding of UTF-8 expression texts, one character at a time.
#pragma once

#include <cstdint>
#include <string_view>

namespace quelt {

struct DecodedChar {
  char32_t code_point = 0;
  std::uint64_t length = 1;  // bytes, at least 1
};

// A code point that no well-formed sequence decodes to; a malformed byte
// decodes to it with length 1, so scanning always moves forward.
inline constexpr char32_t malformed_utf8 = 0xFFFFFFFF;

// The character that begins at `at` (< text size).
DecodedChar decode_utf8_char(std::string_view text, std::uint64_t at);

}  // namespace quelt
