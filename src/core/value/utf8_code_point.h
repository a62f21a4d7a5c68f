// Stepping through UTF-8 text one character at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelt {

// Decodes the character that starts at `position` and advances `position`
// past it. A malformed sequence (bad lead or continuation byte, overlong
// form, surrogate, value above U+10FFFF, truncation) gives nothing and
// advances by one byte, so a caller can treat that byte on its own.
std::optional<std::uint32_t> next_utf8_code_point(std::string_view text, std::size_t& position);

// The offset of the first byte of `text` that does not start or continue a
// UTF-8 character, if any.
std::optional<std::size_t> first_non_utf8_byte(std::string_view text);

// Appends the UTF-8 bytes of a Unicode scalar value.
void append_utf8_code_point(std::string& out, std::uint32_t code_point);

// "U+" and at least four upper-case hexadecimal digits: U+00E9, U+1F600.
std::string code_point_text(std::uint32_t code_point);

}  // namespace quelt
