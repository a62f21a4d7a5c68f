/*
 * Turns text bytes into UTF-8 under a declared encoding, refusing the whole text at the first
 * inadmissible byte instead of substituting a character. NUL is refused first, then pure ASCII is
 * returned unchanged, and only text with high bytes reaches the work specific to each encoding.
 * The single-byte encodings widen byte by byte, Windows-1252 through a table for 0x80 to 0x9F.
 */
#include "adapters/sas_source/sas_text.h"

#include <array>

#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

// Code points of the bytes 0x80 to 0x9F in Windows-1252; 0 where the code
// page defines none.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Stops at three-byte sequences, which suffices because callers pass single bytes or table
// entries, all below 0x10000. 0x20AC becomes E2 82 AC.
void append_sas_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::optional<SasEncoding> sas_encoding_from_name(std::string_view name) {
  if (name == "utf-8") return SasEncoding::Utf8;
  if (name == "windows-1252") return SasEncoding::Windows1252;
  if (name == "iso-8859-1") return SasEncoding::Latin1;
  if (name == "ascii") return SasEncoding::Ascii;
  return std::nullopt;
}

std::optional<std::string> decode_sas_text(std::string_view bytes, SasEncoding encoding) {
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  bool plain = true;
  for (const char c : bytes) plain = plain && static_cast<unsigned char>(c) < 0x80;
  // Bytes below 0x80 mean the same in all four encodings, so the switch sees only text with a high
  // byte; ASCII can therefore refuse outright.
  if (plain) return std::string(bytes);
  switch (encoding) {
    case SasEncoding::Ascii:
      return std::nullopt;
    case SasEncoding::Utf8:
      if (first_non_utf8_byte(bytes)) return std::nullopt;
      return std::string(bytes);
    case SasEncoding::Latin1:
    case SasEncoding::Windows1252: {
      std::string out;
      // Two bytes per input byte covers Latin-1; Windows-1252 entries from 0x800 up take three,
      // and the string then grows.
      out.reserve(bytes.size() * 2);
      for (const char c : bytes) {
        std::uint32_t cp = static_cast<unsigned char>(c);
        if (encoding == SasEncoding::Windows1252 && cp >= 0x80 && cp <= 0x9F) {
          cp = kWindows1252High[cp - 0x80];
          if (cp == 0) return std::nullopt;
        }
        append_sas_code_point(out, cp);
      }
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace quelt
