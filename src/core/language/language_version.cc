/*
 * Matches "1." byte by byte, then adds up the decimal digits; each failure carries the offset
 * where reading stopped.
 */
#include "core/language/language_version.h"

namespace quelt {

std::expected<std::uint32_t, LanguageVersionError> parse_language_minor_version(
    std::string_view text) {
  constexpr std::string_view kMajor = "1.";
  for (std::size_t i = 0; i < kMajor.size(); ++i) {
    if (i >= text.size() || text[i] != kMajor[i]) return std::unexpected(LanguageVersionError{i});
  }
  const std::string_view digits = text.substr(kMajor.size());
  if (digits.empty()) return std::unexpected(LanguageVersionError{text.size()});
  std::uint64_t minor = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c < '0' || c > '9') return std::unexpected(LanguageVersionError{kMajor.size() + i});
    minor = minor * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after every digit keeps the 64-bit sum from overflowing.
    if (minor > UINT32_MAX) return std::unexpected(LanguageVersionError{kMajor.size() + i});
  }
  // Tested after the loop, so "1.0x" reports the x at offset 3, while "1.01" reports its zero at
  // offset 2.
  if (digits.size() > 1 && digits.front() == '0') {
    return std::unexpected(LanguageVersionError{kMajor.size()});
  }
  return static_cast<std::uint32_t>(minor);
}

}  // namespace quelt
