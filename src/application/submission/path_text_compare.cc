#include "application/submission/path_text_compare.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

namespace quelt {
namespace {

bool all_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The next code point upper-cased as one UTF-16 unit is: a supplementary
// code point travels as two surrogates that no case mapping touches.
// Negative for ill-formed UTF-8.
std::int32_t next_folded(std::string_view text, std::int32_t& offset) {
  UChar32 code_point = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  U8_NEXT(bytes, offset, length, code_point);
  if (code_point < 0) return -1;
  if (code_point > 0xFFFF) return code_point;
  const UChar32 upper = u_toupper(code_point);
  return upper > 0xFFFF ? code_point : upper;
}

}  // namespace

bool path_text_equal_ignore_case(std::string_view left, std::string_view right) {
  if (all_ascii(left) && all_ascii(right)) {
    if (left.size() != right.size()) return false;
    for (std::size_t index = 0; index < left.size(); ++index) {
      if (ascii_upper(left[index]) != ascii_upper(right[index])) return false;
    }
    return true;
  }
  // ICU offsets are 32-bit; a longer text is no path any file system names.
  constexpr auto kMaxLength = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  if (left.size() > kMaxLength || right.size() > kMaxLength) return false;
  std::int32_t left_offset = 0;
  std::int32_t right_offset = 0;
  const auto left_end = static_cast<std::int32_t>(left.size());
  const auto right_end = static_cast<std::int32_t>(right.size());
  bool equal = true;
  // Both texts are scanned to their ends, so that an ill-formed tail makes
  // the comparison unequal even after a difference was found.
  while (left_offset < left_end || right_offset < right_end) {
    const std::int32_t left_unit = left_offset < left_end ? next_folded(left, left_offset) : -2;
    const std::int32_t right_unit =
        right_offset < right_end ? next_folded(right, right_offset) : -2;
    if (left_unit == -1 || right_unit == -1) return false;
    if (left_unit != right_unit) equal = false;
  }
  return equal;
}

}  // namespace quelt
