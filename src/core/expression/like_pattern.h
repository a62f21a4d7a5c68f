// LIKE patterns: "%" matches any run of characters, "_" any one character,
// and an optional escape character makes the character after it literal.
//
// A pattern is translated once into elements and then matched against any
// number of subjects. Matching is anchored at both ends, compares code
// points exactly (case-sensitive, no normalisation) and runs in time
// proportional to the subject length times the number of elements.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace quelt {

struct LikeElement {
  enum class Kind : std::uint8_t { Literal, AnyOne, AnyRun };
  Kind kind = Kind::Literal;
  char32_t code_point = 0;  // for Literal
  friend bool operator==(const LikeElement&, const LikeElement&) = default;
};

struct LikePattern {
  std::vector<LikeElement> elements;
  friend bool operator==(const LikePattern&, const LikePattern&) = default;
};

// The pattern ends right after an escape character that escapes nothing.
struct LikeDanglingEscape {
  friend bool operator==(const LikeDanglingEscape&, const LikeDanglingEscape&) = default;
};

// Translates a pattern. The escape test comes before the wildcard tests, so
// an escape of "%" or "_" turns that wildcard into the escape character.
std::expected<LikePattern, LikeDanglingEscape> translate_like_pattern(
    std::string_view pattern, std::optional<char32_t> escape);

// Whether the whole subject matches the pattern. An empty pattern matches
// only the empty subject.
bool like_pattern_matches(const LikePattern& pattern, std::string_view subject);

// Translation and matching in one step.
std::expected<bool, LikeDanglingEscape> match_like_pattern(std::string_view subject,
                                                           std::string_view pattern,
                                                           std::optional<char32_t> escape);

}  // namespace quelt
