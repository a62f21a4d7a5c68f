// The parser of the portable pattern subset. It reads a pattern once, left to
// right, refuses whatever lies outside the subset with a fixed message and a
// byte offset, and lowers each construct as it goes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/portable_regex/portable_regex_error.h"

namespace quelt {

// A pattern that parsed: its lowered text (the documented engine syntax), the
// text handed to the matching engine (once repetitions of bodies that can
// match empty are rewritten), its capture groups and its nesting depth. The
// depth is not checked against the limit here.
struct ParsedPortablePattern {
  std::string lowered;
  std::string engine;
  std::uint64_t group_count = 0;
  std::uint64_t depth = 0;
  // The largest bound of a counted repetition ("{n}", "{n,}", "{n,m}").
  std::uint32_t largest_count = 0;
};

// Parses the whole pattern. A ")" that closes no group is refused; the depth
// limit on the whole pattern is left to the caller.
std::expected<ParsedPortablePattern, PortableRegexError> parse_portable_pattern(
    std::string_view pattern);

}  // namespace quelt
