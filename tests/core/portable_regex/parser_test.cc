/*
 * Checks which patterns the parser refuses, with what message and where, and what it records about
 * those it accepts. Refusals and limits go through compile_outcome, which renders a result as
 * "ok", a message with "@" and an offset, or a limit with its value. Acceptance, group counts and
 * depth are read from parse_portable_pattern directly, so the engine's own limits play no part in
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_text.h"
#include "core/portable_regex/portable_regex.h"
#include "core/portable_regex/portable_regex_parser.h"

namespace quelt {
namespace {

using testing::compile_outcome;

// The expected text is the message, then "@" and the offset in bytes, so "é)" reports 2 and not 1.
struct RefusalCase {
  std::string pattern;
  std::string expected;
};

// Where the offset points depends on the refusal. Lookaround and backreferences report the start
// of the construct, so "x(?!a)" gives 1. Reversed bounds and quantified assertions report the
// position after the quantifier, so "a{1,0}" gives 6, and "$+?" gives 2 because the lazy mark is
// not yet read.
TEST(PortableRegexParser, RefusesWithMessageAndByteOffset) {
  const std::vector<RefusalCase> cases = {
      {")", "unexpected closing delimiter @0"},
      {"a)", "unexpected closing delimiter @1"},
      {"é)", "unexpected closing delimiter @2"},
      {"(a))", "unexpected closing delimiter @3"},
      {"a**", "unexpected syntax character @2"},
      {"*", "unexpected syntax character @0"},
      {"a|+", "unexpected syntax character @2"},
      {"?", "unexpected syntax character @0"},
      {"]", "unexpected syntax character @0"},
      {"{", "unexpected syntax character @0"},
      {"é}", "unexpected syntax character @2"},
      {"a{2}{3}", "unexpected syntax character @4"},
      {"(?=a)", "lookahead outside the portable subset @0"},
      {"x(?!a)", "lookahead outside the portable subset @1"},
      {"(?<=a)b", "lookbehind outside the portable subset @0"},
      {"b(?<!a)", "lookbehind outside the portable subset @1"},
      {"(?i)a", "group extension outside portable contract @2"},
      {"(?P<n>a)", "group extension outside portable contract @2"},
      {"(?", "group extension outside portable contract @2"},
      {"(?<>a)", "empty group name @3"},
      {"(?<", "empty group name @3"},
      {"(?<1a>x)", "invalid group name @3"},
      {"(?<a-b>x)", "invalid group name @4"},
      {"(?<é>x)", "invalid group name @3"},
      {"(?<ab", "missing delimiter @5"},
      {"(a", "missing delimiter @2"},
      {"((a)", "missing delimiter @4"},
      {"a{2x", "missing delimiter @3"},
      {"a{2", "missing delimiter @3"},
      {"a{2,3", "missing delimiter @5"},
      {"a{2,3x}", "missing delimiter @5"},
      {"\\u{41x}", "missing delimiter @5"},
      {"\\u{41", "missing delimiter @5"},
      {"(?<n>a)(?<n>b)", "duplicate group name @12"},
      {"(?<n>a)(?<n>", "duplicate group name @12"},
      {"a{", "expected quantifier digit @2"},
      {"a{x}", "expected quantifier digit @2"},
      {"a{,3}", "expected quantifier digit @2"},
      {"a{2,x}", "expected quantifier digit @4"},
      {"a{1,0}", "reversed quantifier bounds @6"},
      {"a{5,4}b", "reversed quantifier bounds @6"},
      {"^*", "assertion cannot be quantified @2"},
      {"\\b{2}", "assertion cannot be quantified @5"},
      {"$+?", "assertion cannot be quantified @2"},
      {"\\B?", "assertion cannot be quantified @3"},
      {"[a", "unclosed character class @2"},
      {"[", "unclosed character class @1"},
      {"[\\]", "unclosed character class @3"},
      {"[a-", "unclosed character class @3"},
      {"[\\d-z]", "class range endpoint is not a scalar @5"},
      {"[a-\\w]", "class range endpoint is not a scalar @5"},
      {"[z-a]", "invalid character range @4"},
      {"[é-a]", "invalid character range @5"},
      {"\\", "trailing backslash @1"},
      {"[\\", "trailing backslash @2"},
      {"\\00", "legacy octal escape @2"},
      {"[\\01]", "legacy octal escape @3"},
      {"\\c1", "invalid control escape @2"},
      {"\\c", "invalid control escape @2"},
      {"[\\cé]", "invalid control escape @3"},
      {"\\1", "backreference outside the portable subset @0"},
      {"(a)\\1", "backreference outside the portable subset @3"},
      {"a\\k<n>", "backreference outside the portable subset @1"},
      {"\\p{L}", "escape outside portable Unicode grammar @2"},
      {"[\\1]", "escape outside portable Unicode grammar @3"},
      {"[\\k]", "escape outside portable Unicode grammar @3"},
      {"[\\B]", "escape outside portable Unicode grammar @3"},
      {"\\-", "escape outside portable Unicode grammar @2"},
      {"\\a", "escape outside portable Unicode grammar @2"},
      {"\\é", "escape outside portable Unicode grammar @3"},
      {"\\x4", "malformed hex escape @3"},
      {"\\xg0", "malformed hex escape @2"},
      {"\\u12", "malformed hex escape @4"},
      {"\\u", "malformed hex escape @2"},
      {"\\u{}", "empty code point escape @3"},
      {"\\u{", "empty code point escape @3"},
      {"\\u{110000}", "invalid code point escape @8"},
      {"\\u{0000000110000}", "invalid code point escape @15"},
      {"\\u{D800}", "code point escape is not a Unicode scalar @8"},
      {"[\\u{DFFF}]", "code point escape is not a Unicode scalar @9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compile_outcome(c.pattern), c.expected) << "pattern: " << c.pattern;
  }
}

// Parses without compiling, because "x{4294967295,}" is valid for the parser although its count is
// far beyond what the engine repeats.
TEST(PortableRegexParser, AcceptsTheEdgesOfTheSubset) {
  // These sit right beside refused forms: "[a-]" has a literal hyphen where "[a-" is unclosed,
  // "\\0" is accepted where "\\00" is a legacy octal escape, and "[\\b]" is accepted where "[\\B]"
  // is not.
  const std::vector<std::string> accepted = {
      "",
      "a|",
      "|",
      "a||b",
      "a*?",
      "a??",
      "a{0}",
      "a{2,}?",
      "[]",
      "[^]",
      "[a-]",
      "[-a]",
      "[a-b-c]",
      "[\\b]",
      "[[]",
      "[\\-]",
      "\\0",
      "\\cZ",
      "\\x7F",
      "\\/",
      "\\uD83D\\uDE00",
      "\\uD83Dx",
      "\\uD800",
      "\\u{0}",
      "(?<_a1>x)",
      "(?:)",
      "()",
      "x{4294967295,}",
      "\\u{0000041}",
  };
  for (const auto& pattern : accepted) {
    const auto parsed = parse_portable_pattern(pattern);
    EXPECT_TRUE(parsed.has_value()) << "pattern: " << pattern;
  }
}

// Depth is the number of levels above the deepest leaf, with a plain character as 0. A sequence,
// an alternation, a quantifier and a capturing group each add one level to their deepest part.
TEST(PortableRegexParser, CountsGroupsAndMeasuresDepth) {
  struct Case {
    std::string pattern;
    std::uint64_t groups;
    // Group counts cover capturing groups, named or not; "(?:b)" adds none.
    std::uint64_t depth;
  };
  // For "((a)|b)c" the inner group is 1, the alternation 2, the outer group 3 and the sequence 4.
  // Predefined sets start higher: "\\d" counts 2, so its quantifier is 3 and the group around it
  // 4. A class that mixes in a negated set, such as "[a\\D]", counts 4.
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"a", 0, 0},
      {"ab", 0, 1},
      {"a|b", 0, 1},
      {"ab|c", 0, 2},
      {"\\b", 0, 1},
      {".", 0, 2},
      {"\\uD800", 0, 2},
      {"[a\\D]", 0, 4},
      {"[\\D]", 0, 2},
      {"[^\\D]", 0, 4},
      {"a*", 0, 1},
      {"(a)(?:b)(?<c>d)", 2, 2},
      {"(((a)))", 3, 3},
      {"(?<year>\\d{4})", 1, 4},
      {"((a)|b)c", 2, 4},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_portable_pattern(c.pattern);
    ASSERT_TRUE(parsed.has_value()) << c.pattern;
    EXPECT_EQ(parsed->group_count, c.groups) << c.pattern;
    EXPECT_EQ(parsed->depth, c.depth) << c.pattern;
  }
}

// Wraps inner in that many capturing groups, which raises its depth by the same number. The count
// must not be negative, since the cast would turn it into a huge length.
std::string nested(int groups, std::string_view inner) {
  return std::string(static_cast<std::size_t>(groups), '(') + std::string(inner) +
         std::string(static_cast<std::size_t>(groups), ')');
}

// The limit is inclusive: 128 groups around a single character have depth 128 and compile, and one
// more level is refused.
TEST(PortableRegexParser, BoundsNestingAtTheDepthLimit) {
  EXPECT_EQ(compile_outcome(nested(128, "a")), "ok");
  // The 129th "(" is refused before anything after it is read.
  EXPECT_EQ(compile_outcome(nested(129, "a")), "limit semantic_depth 128");
  // None of these groups is closed, yet the outcome is the depth limit and not a missing
  // delimiter, so the check runs while groups are being opened.
  EXPECT_EQ(compile_outcome(std::string(129, '(')), "limit semantic_depth 128");
  // Inside 128 groups, a sequence adds a level: the whole pattern is too deep.
  EXPECT_EQ(compile_outcome(nested(128, "ab")), "limit semantic_depth 128");
  // The quantifier takes one level, so 127 groups reach exactly 128.
  EXPECT_EQ(compile_outcome(nested(127, "a*")), "ok");
  // The sequence around "a*" makes the inner depth 2, and 127 more give 129.
  EXPECT_EQ(compile_outcome(nested(127, "a*b")), "limit semantic_depth 128");
  // The class alone has depth 4, so 125 groups reach 129, while 124 stay at 128.
  EXPECT_EQ(compile_outcome(nested(125, "[a\\D]")), "limit semantic_depth 128");
  EXPECT_EQ(compile_outcome(nested(124, "[a\\D]")), "ok");
}

// A bound too large for 32 bits is reported as the size limit and not as a syntax error, so it
// carries no offset.
TEST(PortableRegexParser, OversizedQuantifierBoundIsTheSizeLimit) {
  // This is 2 to the power of 32, the first value that no longer fits.
  EXPECT_EQ(compile_outcome("a{4294967296}"), "limit regex_size 10485760");
  // The upper bound is held to the same range as the lower one.
  EXPECT_EQ(compile_outcome("a{1,99999999999}"), "limit regex_size 10485760");
  // Within 32 bits the parser accepts the bound; the engine then refuses it.
  EXPECT_EQ(compile_outcome("a{4294967295}"), "limit regex_size 10485760");
}

}  // namespace
}  // namespace quelt
