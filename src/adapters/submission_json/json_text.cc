#include "adapters/submission_json/json_text.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quelt {
namespace {

// 0: copied; 1: a control or quotation mark or reverse solidus; 2: a byte
// that starts or continues a multi-byte character.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte) table[byte] = 1;
  table['"'] = 1;
  table['\\'] = 1;
  for (int byte = 0x80; byte < 0x100; ++byte) table[byte] = 2;
  return table;
}();

// The length of the well-formed UTF-8 character at `at`, or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  const std::size_t rest = text.size() - at;
  auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  if (lead >= 0xC2 && lead <= 0xDF) return rest >= 2 && continuation(at + 1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (rest < 3 || !continuation(at + 1) || !continuation(at + 2)) return 0;
    const std::uint8_t second = byte(at + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;   // overlong
    if (lead == 0xED && second >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (rest < 4 || !continuation(at + 1) || !continuation(at + 2) || !continuation(at + 3)) {
      return 0;
    }
    const std::uint8_t second = byte(at + 1);
    if (lead == 0xF0 && second < 0x90) return 0;   // overlong
    if (lead == 0xF4 && second >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

bool append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t start_size = out.size();
  out.push_back('"');
  std::size_t run = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::uint8_t kind = kByteClass[static_cast<std::uint8_t>(text[at])];
    if (kind == 0) {
      ++at;
      continue;
    }
    if (kind == 2) {
      const std::size_t length = utf8_length(text, at);
      if (length == 0) {
        out.resize(start_size);
        return false;
      }
      at += length;
      continue;
    }
    out.append(text.substr(run, at - run));
    const char c = text[at];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const auto code = static_cast<std::uint8_t>(c);
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 0xf]};
        out.append(escaped, sizeof escaped);
      }
    }
    ++at;
    run = at;
  }
  out.append(text.substr(run));
  out.push_back('"');
  return true;
}

}  // namespace quelt
