// Characters of UTF-8 text as the text functions count them: a character is
// a Unicode scalar value, and its first byte is any byte that is not a UTF-8
// continuation byte (10xxxxxx).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/value/text_capacity.h"

namespace quelt {

inline bool is_utf8_continuation(unsigned char byte) { return (byte & 0xC0u) == 0x80u; }

// The number of characters of a text (bytes that are not continuation bytes);
// texts of 32 bytes or more are counted a word at a time.
std::uint64_t count_text_chars(std::string_view text);

// The byte offset just after the character that starts at `offset`.
std::size_t next_char_offset(std::string_view text, std::size_t offset);

// The code point of the character at `offset`; a malformed sequence reads as
// U+FFFD, which no class of the text functions holds.
char32_t char_at(std::string_view text, std::size_t offset);

// The value of an ASCII hexadecimal digit, or -1 for any other byte.
int hex_digit_value(char c);

// Appends the UTF-8 bytes of a Unicode scalar value.
void append_utf8_code_point(std::string& out, std::uint32_t code_point);

// The Unicode white space above U+00FF: U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000. The whitespace sets of the text functions
// and of type expressions differ only below it (and in U+FEFF).
bool is_wide_unicode_space(char32_t c);

// The ECMAScript whitespace set: U+0009-U+000D, U+0020, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF.
bool is_ecmascript_space(char32_t c);

// Why a text result could not be built.
struct TextResourceError {
  enum class Kind : std::uint8_t {
    // The required length does not fit in 64 bits (carried saturated).
    CapacityOverflow,
    // The length exceeds kMaxTextValueBytes, or the allocation failed.
    MemoryExhausted,
  };
  Kind kind;
  std::uint64_t length;
  friend bool operator==(const TextResourceError&, const TextResourceError&) = default;
};

// An empty string with exactly `length` bytes reserved, or MemoryExhausted
// when the length is beyond the cap or cannot be obtained.
std::expected<std::string, TextResourceError> reserve_text_value(std::uint64_t length);

}  // namespace quelt
