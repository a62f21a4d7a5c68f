#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_text.h"
#include "core/portable_regex/portable_regex.h"

namespace quelt {
namespace {

using testing::compile_outcome;

PortableRegex compile(std::string_view pattern) {
  auto compiled = compile_portable_regex(pattern);
  if (!compiled) {
    ADD_FAILURE() << pattern << ": " << testing::error_text(compiled.error());
    return *compile_portable_regex("[]");
  }
  return *std::move(compiled);
}

std::string pattern_spans_text(std::string_view pattern, std::string_view text) {
  std::string out;
  for (const auto& span : find_all_match_spans(compile(pattern), text)) {
    if (!out.empty()) out += ' ';
    out += std::to_string(span.start) + "-" + std::to_string(span.end);
  }
  return out.empty() ? "-" : out;
}

// Groups as their matched text in brackets, "unset", or "-" for no match.
std::string pattern_captures_text(std::string_view pattern, std::string_view text) {
  const auto captures = first_match_captures(compile(pattern), text);
  if (!captures) return "-";
  std::string out;
  for (const auto& group : *captures) {
    if (!out.empty()) out += ' ';
    out += group ? "[" + std::string(*group) + "]" : "unset";
  }
  return out;
}

bool whole(std::string_view pattern, std::string_view text) {
  return matches_whole_text(compile(pattern), text);
}

struct SpanCase {
  std::string pattern;
  std::string text;
  std::string spans;
};

TEST(PortableRegexMatching, FindsSuccessiveMatchSpans) {
  const std::vector<SpanCase> cases = {
      {"", "abc", "0-0 1-1 2-2 3-3"},
      {"", "", "0-0"},
      {"b", "abcb", "1-2 3-4"},
      {"a*", "ab", "0-1 1-1 2-2"},
      {"a*", "baa", "0-0 1-3 3-3"},
      // An empty match moves on by one character, not one byte.
      {"", "é😀", "0-0 2-2 6-6"},
      {"x*", "aé", "0-0 1-1 3-3"},
      {"a+?", "aaa", "0-1 1-2 2-3"},
      {"a|ab", "ab", "0-1"},
      {"ab|a", "ab", "0-2"},
      {"é+", "éé é", "0-4 5-7"},
      // "^" and "$" are judged against the whole text, not the search start.
      {"^a", "aaa", "0-1"},
      {"a$", "aaa", "2-3"},
      {"^b", "a\nb", "-"},
      {"a$", "a\n", "-"},
      {"$", "a\n", "2-2"},
      // "." stops at every line terminator, U+2028 and U+2029 included.
      {"a.b",
       "a\xE2\x80\xA8"
       "b",
       "-"},
      {"a.b",
       "a\xE2\x80\xA9"
       "b a\rb a\nb",
       "-"},
      {"a.b",
       "a\xE2\x80\xA7"
       "b",
       "0-5"},
      {".", "\xC2\x85", "0-2"},
      {"[^]", "\n", "0-1"},
      {"[]", "abc", "-"},
      // The ASCII word boundary: é is no word character.
      {"\\bé", "aé", "1-3"},
      {"\\bé", " é", "-"},
      {"é\\b", "éa", "0-2"},
      {"\\b", "aé", "0-0 1-1"},
      {"\\B", "aé", "3-3"},
      {"\\B", "éé", "0-0 2-2 4-4"},
      {"\\w+", "x_1éb", "0-3 5-6"},
      // The portable white space: ECMAScript's set, not ASCII's.
      {"\\s",
       "a\xC2\xA0"
       "b\xEF\xBB\xBF"
       "c\xE3\x80\x80",
       "1-3 4-7 8-11"},
      {"\\s", "\xC2\x85\xE1\xA0\x8E", "-"},
      {"\\S+",
       "a\xC2\xA0"
       "b",
       "0-1 3-4"},
      {"\\d", "1٣2", "0-1 3-4"},
      {"[^a\\D]", "a5x", "1-2"},
      {"[a\\D]", "a5x", "0-1 2-3"},
      {"\\uD83D\\uDE00", "x😀", "1-5"},
      {"\\uD83Dx", "\xED\xA0\xBDx", "-"},
      {"[\\uD83D]", "x", "-"},
      {"a", "A", "-"},
      // Bytes that are not UTF-8 are no characters, but searches go past them.
      {".", "\xFF", "-"},
      {"", "\xFF", "0-0 1-1"},
      {"b",
       "\xFF"
       "b",
       "1-2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pattern_spans_text(c.pattern, c.text), c.spans) << "pattern " << c.pattern;
  }
}

TEST(PortableRegexMatching, ReadsTheCapturesOfTheLeftmostMatch) {
  const std::vector<SpanCase> cases = {
      {"(a)|(b)", "b", "[b] unset [b]"},
      {"(a)|(b)", "c", "-"},
      {"(a*)", "b", "[] []"},
      {"()", "", "[] []"},
      {"x(a*)(b)?", "xxab", "[x] [] unset"},
      {"(a|ab)(c|bcd)(d*)", "abcd", "[abcd] [a] [bcd] []"},
      {"(?<year>\\d{4})-(\\d{2})", "on 2024-05-17", "[2024-05] [2024] [05]"},
      {"a(.*?)b", "a123b456b", "[a123b] [123]"},
      {"(?:(é)|(e))\\b", "café e", "[e] unset [e]"},
      {"(\\w)(\\W)?$", "ab", "[b] [b] unset"},
      {"(\\B)", "é", "[] []"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pattern_captures_text(c.pattern, c.text), c.spans) << "pattern " << c.pattern;
  }
  // Groups are views into the searched text.
  const std::string text = "key=value";
  const auto captures = first_match_captures(compile("(\\w+)=(\\w+)"), text);
  ASSERT_TRUE(captures.has_value());
  ASSERT_EQ(captures->size(), 3u);
  EXPECT_EQ((*captures)[2]->data(), text.data() + 4);
  // A default-constructed view is the empty text.
  EXPECT_EQ(pattern_captures_text("(x?)", std::string_view{}), "[] []");
}

// An iteration beyond the required ones never matches empty: the body's next
// path is tried instead, so the repetition goes on where the engine alone
// would stop after an empty iteration.
TEST(PortableRegexMatching, OptionalIterationsNeverMatchEmpty) {
  const std::vector<SpanCase> spans = {
      {"(?:|[a-z])+", "abc", "0-3 3-3"},
      {"(?:|a)?", "a", "0-1 1-1"},
      {"(?:a*?)+", "aaa", "0-3 3-3"},
      {"(?:a|){2,3}", "aaaa", "0-3 3-4 4-4"},
      {"(?:\\b|a)+", "aa", "0-2 2-2"},
      {"(?:a|\\b)*", "ab", "0-1 1-1 2-2"},
  };
  for (const auto& c : spans) {
    EXPECT_EQ(pattern_spans_text(c.pattern, c.text), c.spans) << "pattern " << c.pattern;
  }
  // A group that the rewrite writes more than once reports the latest
  // iteration that set it, and the empty one of a required iteration.
  const std::vector<SpanCase> captures = {
      {"(a|)+", "b", "[] []"},
      {"(a|)+", "aa", "[aa] [a]"},
      {"(|a)+b", "aab", "[aab] [a]"},
      {"((a*)b?)*c", "abbc", "[abbc] [b] []"},
      {"(\\b)+a", "a", "[a] []"},
      {"(\\b)*a", "a", "[a] unset"},
  };
  for (const auto& c : captures) {
    EXPECT_EQ(pattern_captures_text(c.pattern, c.text), c.spans) << "pattern " << c.pattern;
  }
  EXPECT_TRUE(whole("(?:|[a-z])+", "abc"));
  EXPECT_FALSE(whole("(?:\\b)+", "a"));
}

TEST(PortableRegexMatching, TestsWholeTexts) {
  EXPECT_TRUE(whole("ab", "ab"));
  EXPECT_FALSE(whole("ab", "xaby"));
  EXPECT_FALSE(whole("ab", "ab\n"));
  EXPECT_TRUE(whole("a|ab", "ab"));
  EXPECT_TRUE(whole("", ""));
  EXPECT_FALSE(whole("", "a"));
  EXPECT_TRUE(whole("\\d{4}-\\d{2}", "2024-05"));
  EXPECT_FALSE(whole("[^]", "é\n"));
  EXPECT_TRUE(whole("[^]+", "é\n"));
  EXPECT_TRUE(whole("a$|b", "b"));
}

TEST(PortableRegexMatching, KeepsSourceAndGroupCount) {
  const auto regex = compile("(?<y>\\d+)-(x)?");
  EXPECT_EQ(regex.source(), "(?<y>\\d+)-(x)?");
  EXPECT_EQ(regex.group_count(), 2u);
  const PortableRegex copy = regex;
  EXPECT_EQ(find_all_match_spans(copy, "12-x 3-").size(), 2u);
}

// Repetitions beyond what the engine counts, and programs beyond the size
// limit, are the size limit.
TEST(PortableRegexMatching, RefusesPatternsBeyondTheEngineSize) {
  EXPECT_EQ(compile_outcome("x{1000}"), "ok");
  EXPECT_EQ(compile_outcome("x{1001}"), "limit regex_size 10485760");
  EXPECT_EQ(compile_outcome("x{2,5000}"), "limit regex_size 10485760");
  EXPECT_EQ(compile_outcome("(?:a{100}){100}"), "limit regex_size 10485760");
  std::string large;
  for (int i = 0; i < 40; ++i) large += "\\w{1000}";
  EXPECT_EQ(compile_outcome(large), "ok");
  std::string larger;
  for (int i = 0; i < 60; ++i) larger += "[^a]{1000}";
  EXPECT_EQ(compile_outcome(larger), "limit regex_size 10485760");
}

// Nested repetitions that a backtracking engine would take exponential time
// over are searched in linear time.
TEST(PortableRegexMatching, SearchesInLinearTime) {
  const std::string text(100000, 'a');
  EXPECT_TRUE(find_all_match_spans(compile("(a|aa)*c"), text).empty());
  EXPECT_TRUE(find_all_match_spans(compile("(?:a*)*b"), text).empty());
  EXPECT_FALSE(whole("(a+)+b", text));
}

}  // namespace
}  // namespace quelt
