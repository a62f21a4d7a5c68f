// Language versions of documents: "1." followed by a minor number.
//
// Every document names the language version it is written in, and a schema
// field may exist only from some version on; both are read here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

namespace quelt {

// A text that is not a language version, and the byte offset where reading
// it went wrong.
struct LanguageVersionError {
  std::size_t offset = 0;
  friend bool operator==(const LanguageVersionError&, const LanguageVersionError&) = default;
};

// The minor number n of a text "1.n": decimal digits without a leading zero
// (the single digit 0 allowed) that fit in 32 bits. "1.0" gives 0 and "1.10"
// gives 10; "1.", "1.01", "2.0", "1.-1" and "1.4294967296" fail.
std::expected<std::uint32_t, LanguageVersionError> parse_language_minor_version(
    std::string_view text);

}  // namespace quelt
