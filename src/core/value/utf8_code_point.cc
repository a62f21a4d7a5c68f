/*
 * Encodes, prints and decodes single code points, and scans whole texts for the first malformed
 * byte. The decoder holds the validity rules: the lead byte fixes the length, the continuation
 * bytes add six bits each, and the finished value is checked last. The scan calls it only at bytes
 * outside ASCII, so both agree on what is well formed.
 */
#include "core/value/utf8_code_point.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/internal_error.h"

namespace quelt {

// The lead byte marks the length and takes the top bits, and each later byte carries six more:
// U+00E9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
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

std::string code_point_text(std::uint32_t code_point) {
  // Eight hexadecimal digits hold any 32-bit value. to_chars writes no terminator, so the end
  // pointer alone bounds the digits.
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, code_point, 16).ptr;
  std::string text = "U+";
  for (std::ptrdiff_t pad = end - digits; pad < 4; ++pad) text += '0';
  for (const char* digit = digits; digit != end; ++digit) {
    text += (*digit >= 'a' && *digit <= 'f') ? static_cast<char>(*digit - 'a' + 'A') : *digit;
  }
  return text;
}

std::optional<std::uint32_t> next_utf8_code_point(std::string_view text, std::size_t& position) {
  QUELT_CHECK_LT(position, text.size(), "utf-8 position inside the text");
  const auto lead = static_cast<unsigned char>(text[position]);
  std::size_t length = 0;
  std::uint32_t value = 0;
  // The smallest value that needs this length. The bytes C0 80 decode to 0, below 0x80, and are
  // refused as overlong.
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    ++position;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++position;
    return std::nullopt;
  }
  // Must come before the loop, which reads up to length - 1 bytes past the lead without testing
  // the end.
  if (text.size() - position < length) {
    ++position;
    return std::nullopt;
  }
  for (std::size_t offset = 1; offset < length; ++offset) {
    const auto next = static_cast<unsigned char>(text[position + offset]);
    if ((next & 0xC0) != 0x80) {
      ++position;
      return std::nullopt;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values too large can have well-formed bytes, so they show only
  // once the whole value is assembled.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++position;
    return std::nullopt;
  }
  position += length;
  return value;
}

std::optional<std::size_t> first_non_utf8_byte(std::string_view text) {
  // Texts checked here are mostly ASCII (whole JSON documents, CSV files):
  // runs of ASCII bytes are passed over thirty-two at a time (four words
  // tested at once), then eight at a time up to the next other byte.
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr std::size_t kBlock = 4 * sizeof(std::uint64_t);
  std::size_t position = 0;
  while (position < text.size()) {
    while (text.size() - position >= kBlock) {
      std::uint64_t words[4];
      std::memcpy(words, text.data() + position, kBlock);
      // One OR gathers the high bits of all 32 bytes. On a hit the position stays at the block's
      // start, and the smaller steps below find the byte.
      if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
      position += kBlock;
    }
    while (text.size() - position >= sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + position, sizeof word);
      if ((word & kHighBits) != 0) break;
      position += sizeof word;
    }
    // The word loops may have consumed the text exactly, leaving no byte to read.
    if (position == text.size()) break;
    if (static_cast<unsigned char>(text[position]) < 0x80) {
      ++position;
      continue;
    }
    // A failed decode still advances the position, so the offset to report is kept beforehand.
    const std::size_t start = position;
    if (!next_utf8_code_point(text, position)) return start;
  }
  return std::nullopt;
}

}  // namespace quelt
