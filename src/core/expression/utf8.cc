/*
 * Decodes one character through a moving position: the distance it advanced is the byte length,
 * and a failed decode counts as one byte.
 */
#include "core/expression/utf8.h"

#include "core/internal_error.h"
#include "core/value/utf8_code_point.h"

namespace quelt {

DecodedChar decode_utf8_char(std::string_view text, std::uint64_t at) {
  QUELT_CHECK_LT(at, text.size(), "a character offset inside the text");
  std::size_t position = at;
  const auto code_point = next_utf8_code_point(text, position);
  if (!code_point) return {malformed_utf8, 1};
  return {*code_point, position - at};
}

}  // namespace quelt
