/*
 * Measures, walks, classifies and builds UTF-8 text. Counting and stepping look only at whether a
 * byte is a continuation byte, so they give an answer for malformed text too, while char_at
 * decodes through next_utf8_code_point. The functions share no state and can be called in any
 * order.
 */
#include "core/text/text_chars.h"

#include "core/value/utf8_code_point.h"

#include <bit>
#include <cstring>
#include <new>

namespace quelt {

std::uint64_t count_text_chars(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::uint64_t count = 0;
  std::size_t i = 0;
  if (size >= 32) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    // Only whole words are read here, so the loop below counts the 0 to 7 bytes left over. The
    // popcount does not depend on byte order, and memcpy allows a read at any alignment.
    for (; i + 8 <= size; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, sizeof word);
      // A continuation byte has bit 7 set and bit 6 clear; shifting left by
      // one moves each byte's bit 6 onto its bit 7.
      const std::uint64_t continuation = word & ~(word << 1) & kHighBits;
      count += 8 - static_cast<std::uint64_t>(std::popcount(continuation));
    }
  }
  for (; i < size; ++i) {
    if (!is_utf8_continuation(bytes[i])) ++count;
  }
  return count;
}

// The step is at least one byte even when offset sits on a continuation byte. For the bytes C3 A9
// 41, offset 0 gives 2 and offset 2 gives 3.
std::size_t next_char_offset(std::string_view text, std::size_t offset) {
  std::size_t next = offset + 1;
  while (next < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[next]))) {
    ++next;
  }
  return next;
}

char32_t char_at(std::string_view text, std::size_t offset) {
  std::size_t position = offset;
  return next_utf8_code_point(text, position).value_or(0xFFFD);
}

bool is_wide_unicode_space(char32_t c) {
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

bool is_ecmascript_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c == 0x20 || c == 0xA0) return true;
  // A shortcut for common text: the remaining members of the set all lie at U+1680 or above.
  if (c < 0x1680) return false;
  return c == 0xFEFF || is_wide_unicode_space(c);
}

std::expected<std::string, TextResourceError> reserve_text_value(std::uint64_t length) {
  std::optional<std::string> text = reserve_text_capacity(length);
  if (!text) {
    return std::unexpected(TextResourceError{TextResourceError::Kind::MemoryExhausted, length});
  }
  return std::move(*text);
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value is not checked, so a surrogate would be encoded like any other three-byte value.
// U+20AC becomes E2 82 AC.
void append_utf8_code_point(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace quelt
