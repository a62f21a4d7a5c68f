// Texts of SAS files (variable names and character values) decoded from the
// input's declared encoding into UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelt {

enum class SasEncoding : std::uint8_t { Utf8, Windows1252, Latin1, Ascii };

// "utf-8", "windows-1252", "iso-8859-1" or "ascii", exactly.
std::optional<SasEncoding> sas_encoding_from_name(std::string_view name);

// Nothing when a byte is not admitted: invalid UTF-8, a byte of 0x80 or
// above in ASCII, one of the five bytes Windows-1252 leaves undefined, or a
// NUL byte in any encoding.
std::optional<std::string> decode_sas_text(std::string_view bytes, SasEncoding encoding);

}  // namespace quelt
