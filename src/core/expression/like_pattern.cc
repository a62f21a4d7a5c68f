/*
 * Matches LIKE patterns by turning the pattern into elements and then carrying, through the
 * subject, the set of element prefixes matched so far. Both sides are read with next_char, so they
 * agree on what one character is, malformed bytes included. Nothing backtracks, however many "%"
 * the pattern has.
 */
#include "core/expression/like_pattern.h"

#include "core/expression/utf8.h"
#include "core/result.h"

namespace quelt {

namespace {

// Malformed bytes of a text stand for themselves: each becomes a value above
// the code-point range, distinct per byte, so that two texts compare as
// their bytes do.
constexpr char32_t malformed_byte_base = 0x110000;

struct Step {
  char32_t code_point;
  std::uint64_t length;
};

Step next_char(std::string_view text, std::uint64_t at) {
  const DecodedChar decoded = decode_utf8_char(text, at);
  // The decoder gives one shared value for malformed input; replacing it by the byte keeps 0xFE
  // and 0xFF unequal. Each such byte counts as one character for "_".
  if (decoded.code_point == malformed_utf8) {
    return {malformed_byte_base + static_cast<unsigned char>(text[at]), 1};
  }
  return {decoded.code_point, decoded.length};
}

}  // namespace

std::expected<LikePattern, LikeDanglingEscape> translate_like_pattern(
    std::string_view pattern, std::optional<char32_t> escape) {
  LikePattern translated;
  bool escaped = false;
  for (std::uint64_t at = 0; at < pattern.size();) {
    const Step step = next_char(pattern, at);
    at += step.length;
    if (escaped) {
      translated.elements.push_back({LikeElement::Kind::Literal, step.code_point});
      escaped = false;
    } else if (escape && step.code_point == *escape) {
      // The escape character adds no element itself. With escape "!", the pattern "5!%" becomes
      // the literals "5" and "%", and "!!" one literal "!".
      escaped = true;
    } else if (step.code_point == U'_') {
      translated.elements.push_back({LikeElement::Kind::AnyOne, 0});
    } else if (step.code_point == U'%') {
      translated.elements.push_back({LikeElement::Kind::AnyRun, 0});
    } else {
      translated.elements.push_back({LikeElement::Kind::Literal, step.code_point});
    }
  }
  if (escaped) return std::unexpected(LikeDanglingEscape{});
  return translated;
}

bool like_pattern_matches(const LikePattern& pattern, std::string_view subject) {
  const std::vector<LikeElement>& elements = pattern.elements;
  const std::size_t n = elements.size();
  // current[j]: the subject read so far matches the first j elements.
  std::vector<char> current(n + 1, 0);
  std::vector<char> next(n + 1, 0);
  current[0] = 1;
  // Leading runs may match nothing, so "%%" already matches the empty subject before any character
  // is read.
  for (std::size_t j = 0; j < n && elements[j].kind == LikeElement::Kind::AnyRun; ++j) {
    current[j + 1] = 1;
  }
  for (std::uint64_t at = 0; at < subject.size();) {
    const Step step = next_char(subject, at);
    at += step.length;
    // Once a character is read, the empty prefix no longer matches; this anchors the match at the
    // start.
    next[0] = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const LikeElement& element = elements[j];
      switch (element.kind) {
        case LikeElement::Kind::AnyRun:
          // The run takes nothing (next[j], already set in this pass, so j must ascend) or takes
          // this character too (current[j + 1]). For "a%" on "ab" the states go 100, 011, 001, and
          // the last entry says it matches.
          next[j + 1] = static_cast<char>(next[j] || current[j + 1]);
          break;
        case LikeElement::Kind::AnyOne:
          next[j + 1] = current[j];
          break;
        case LikeElement::Kind::Literal:
          next[j + 1] = element.code_point == step.code_point ? current[j] : 0;
          break;
      }
    }
    current.swap(next);
  }
  return current[n] != 0;
}

// A dangling escape fails whatever the subject, since the whole pattern is translated before
// matching starts.
std::expected<bool, LikeDanglingEscape> match_like_pattern(std::string_view subject,
                                                           std::string_view pattern,
                                                           std::optional<char32_t> escape) {
  QUELT_ASSIGN_OR_RETURN(const LikePattern translated, translate_like_pattern(pattern, escape));
  return like_pattern_matches(translated, subject);
}

}  // namespace quelt
