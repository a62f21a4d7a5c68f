// Portable regular expressions: patterns written in the one portable subset
// that documents may hold (the Unicode-mode pattern grammar of ECMAScript
// regular expressions without lookaround, backreferences, legacy forms and
// flags), compiled once and then applied to every row.
//
// Matching runs on a linear-time automaton engine; no pattern can make a
// search backtrack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/portable_regex/portable_regex_error.h"

namespace quelt {

// A compiled pattern. Immutable once built; copies share the compiled form,
// and concurrent searches on one pattern are safe.
class PortableRegex {
 public:
  // The pattern exactly as written.
  const std::string& source() const;
  // The number of capture groups, named or not, counted in the order of
  // their opening parentheses; group 0 is the whole match.
  std::uint64_t group_count() const;

  // The compiled form, private to this module.
  struct Compiled;
  explicit PortableRegex(std::shared_ptr<const Compiled> compiled);
  const Compiled& compiled() const { return *compiled_; }

 private:
  std::shared_ptr<const Compiled> compiled_;
};

// Parses, lowers and compiles a pattern of the portable subset. The first
// problem found is the error; nothing of a failed compilation survives.
std::expected<PortableRegex, PortableRegexError> compile_portable_regex(std::string_view pattern);

// A match as byte offsets into the searched text: [start, end).
struct MatchSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const MatchSpan&) const = default;
};

// The spans of the successive matches of `regex` in `text`, left to right.
// After an empty match the search resumes one character further on, so an
// empty match may directly follow a non-empty one ('a*' over "ab" gives
// [0,1), [1,1), [2,2)). "^", "$" and "\b" always judge by the whole text.
std::vector<MatchSpan> find_all_match_spans(const PortableRegex& regex, std::string_view text);

// The capture groups of the leftmost match: group 0 first, then groups 1 to
// group_count(); a group that took no part in the match is std::nullopt, and
// one under a repetition holds what the last iteration that set it captured.
// std::nullopt when the pattern does not match anywhere in `text`. The views
// point into `text`.
using MatchCaptures = std::vector<std::optional<std::string_view>>;
std::optional<MatchCaptures> first_match_captures(const PortableRegex& regex,
                                                  std::string_view text);

// Whether the pattern matches anywhere in `text` (the search form, not
// anchored).
bool pattern_is_match(const PortableRegex& regex, std::string_view text);

// Whether the pattern matches the whole of `text` (not merely a part of it).
bool matches_whole_text(const PortableRegex& regex, std::string_view text);

}  // namespace quelt
