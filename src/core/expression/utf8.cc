#include "core/expression/utf8.h"

#include "core/internal_error.h"

namespace quelt {

DecodedChar decode_utf8_char(std::string_view text, std::uint64_t at) {
  QUELT_CHECK_LT(at, text.size(), "a character offset inside the text");
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  std::uint64_t length = 0;
  char32_t code_point = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    minimum = 0x10000;
  } else {
    return {malformed_utf8, 1};
  }
  if (at + length > text.size()) return {malformed_utf8, 1};
  for (std::uint64_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return {malformed_utf8, 1};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return {malformed_utf8, 1};
  }
  return {code_point, length};
}

}  // namespace quelt
