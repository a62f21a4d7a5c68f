/*
 * Checks LIKE in two stages: translate_like_pattern turns a pattern into literal, any-one and
 * any-run elements, and match_like_pattern compares a subject with a pattern directly. Both take
 * an optional escape character and can report a dangling escape, which is why match results are
 * compared with true and false instead of being used as plain conditions.
 */
#include "core/expression/like_pattern.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quelt {
namespace {

TEST(LikePattern, TranslatesEscapesBeforeWildcards) {
  using Kind = LikeElement::Kind;
  const auto plain = translate_like_pattern("a%_", std::nullopt);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->elements, (std::vector<LikeElement>{
                                 {Kind::Literal, U'a'}, {Kind::AnyRun, 0}, {Kind::AnyOne, 0}}));
  // The escape character itself produces no element.
  const auto escaped = translate_like_pattern("\\%\\\\_", U'\\');
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(
      escaped->elements,
      (std::vector<LikeElement>{{Kind::Literal, U'%'}, {Kind::Literal, U'\\'}, {Kind::AnyOne, 0}}));
  // "_" as the escape is no wildcard any more.
  const auto underscore = translate_like_pattern("__x__", U'_');
  ASSERT_TRUE(underscore.has_value());
  // Read in pairs: the first two underscores give one literal underscore, x stands for itself, and
  // the last two give another.
  EXPECT_EQ(underscore->elements,
            (std::vector<LikeElement>{
                {Kind::Literal, U'_'}, {Kind::Literal, U'x'}, {Kind::Literal, U'_'}}));
  EXPECT_EQ(translate_like_pattern("ab!", U'!'), std::unexpected(LikeDanglingEscape{}));
  EXPECT_EQ(translate_like_pattern("!", U'!'), std::unexpected(LikeDanglingEscape{}));
  // With no escape character set, a final ! is an ordinary literal, so nothing dangles.
  EXPECT_TRUE(translate_like_pattern("ab!", std::nullopt).has_value());
  // A multi-byte escape character.
  EXPECT_EQ(match_like_pattern("50%", "50é%", U'é'), true);
  // The escape turns % into a literal, so a subject ending in another character no longer matches.
  EXPECT_EQ(match_like_pattern("50€", "50é%", U'é'), false);
}

TEST(LikePattern, MatchesCodePointsAnchoredAtBothEnds) {
  struct Case {
    const char* subject;
    const char* pattern;
    bool expected;
  };
  // The subject "abcbc" against "%bc" needs a second try: the bc at index 1 is not at the end, so
  // the run has to grow until the last bc fits.
  const Case cases[] = {
      {"", "", true},           {"", "%", true},        {"", "%%", true},
      {"", "_", false},         {"a", "", false},       {"abc", "abc", true},
      {"abc", "ab", false},     {"abc", "bc", false},   {"abc", "%bc", true},
      {"abc", "a%", true},      {"abc", "%b%", true},   {"abc", "a%c%", true},
      {"abc", "a%d", false},    {"abc", "___", true},   {"abc", "__", false},
      {"abcbc", "%bc", true},   {"abcb", "%bc", false}, {"aaa", "%a%a%a%", true},
      {"aa", "%a%a%a%", false}, {"ABC", "abc", false},  {"€", "_", true},
      {"€€", "_", false},       {"x€y", "x_y", true},   {"naïve", "na_ve", true},
      {"a\nb", "a_b", true},    {"a%b", "a%b", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_like_pattern(c.subject, c.pattern, std::nullopt), c.expected)
        << "'" << c.subject << "' LIKE '" << c.pattern << "'";
  }
}

TEST(LikePattern, MalformedBytesMatchOnlyThemselves) {
  // The bytes FF and FE never occur in valid UTF-8. Decoding both to one replacement character
  // would make the two subjects equal; each still counts as one element for an underscore.
  const std::string first = "a\xff";
  const std::string second = "a\xfe";
  EXPECT_EQ(match_like_pattern(first, first, std::nullopt), true);
  EXPECT_EQ(match_like_pattern(first, second, std::nullopt), false);
  EXPECT_EQ(match_like_pattern(first, "a_", std::nullopt), true);
}

}  // namespace
}  // namespace quelt
