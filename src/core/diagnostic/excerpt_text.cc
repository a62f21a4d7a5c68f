#include "core/diagnostic/excerpt_text.h"

namespace quelt {

void append_excerpt(std::string& out, std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    out.append(text);
    return;
  }
  std::size_t end = limit;
  // Back off over continuation bytes so that the cut falls before the lead
  // byte of a character, not inside it.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  out.append(text.substr(0, end));
  out += "... (";
  out += std::to_string(text.size());
  out += " bytes)";
}

std::string excerpt_text(std::string_view text, std::size_t limit) {
  std::string out;
  append_excerpt(out, text, limit);
  return out;
}

}  // namespace quelt
