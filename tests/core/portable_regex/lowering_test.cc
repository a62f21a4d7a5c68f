/*
 * Pins the two texts that parsing a pattern yields: the lowered form, which keeps the pattern's
 * structure, and the engine form, in which classes are resolved to plain ranges. Both tests run a
 * table of patterns through parse_portable_pattern and compare one string of the result character
 * by character, without compiling or matching. A change in spelling alone therefore fails here,
 * even if the matches stay the same.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/portable_regex/portable_regex_parser.h"

namespace quelt {
namespace {

// The second test reuses this type, and there the lowered field holds the expected engine text.
struct LoweringCase {
  std::string pattern;
  std::string lowered;
};

// Quantifiers are spelled as counts, so "*" becomes "{0,}" and "{02,010}" is read as decimal 2 to
// 10. Group names are dropped while the group stays capturing.
TEST(PortableRegexLowering, WritesTheDocumentedLoweredText) {
  // A surrogate pair joins into one character: D83D gives 3D times 400, DE00 adds 200, and with
  // 10000 the sum is 1F600, all in hex. A lone surrogate becomes a class that matches nothing, and
  // ranges lose their surrogate part, so D7FF to E000 keeps just its two ends.
  const std::vector<LoweringCase> cases = {
      {"", ""},
      {"a|", "a|"},
      {"^a|b$", "^a|b$"},
      {"a.b", "a[^\\x{A}\\x{D}\\x{2028}\\x{2029}]b"},
      {"x_1", "x\\x{5F}1"},
      {"é", "\\x{E9}"},
      {" -/", "\\x{20}\\x{2D}\\x{2F}"},
      {"\\.\\/\\$", "\\x{2E}\\x{2F}\\x{24}"},
      {"😀", "\\x{1F600}"},
      {"\\cJ\\0\\x41\\u0062\\u{63}", "\\x{A}\\x{0}Abc"},
      {"\\t\\n\\v\\f\\r", "\\x{9}\\x{A}\\x{B}\\x{C}\\x{D}"},
      {"\\u{1F600}", "\\x{1F600}"},
      {"\\uD83D\\uDE00", "\\x{1F600}"},
      {"\\uD83Dx", "[^\\x{0}-\\x{10FFFF}]x"},
      {"\\uD83D\\u0041", "[^\\x{0}-\\x{10FFFF}]A"},
      {"\\uD800", "[^\\x{0}-\\x{10FFFF}]"},
      {"\\b\\B", "(?-u:\\b)(?-u:\\B)"},
      {"\\d\\w", "[0-9][0-9A-Za-z_]"},
      {"\\D\\W", "[^0-9][^0-9A-Za-z_]"},
      {"\\s",
       "[\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
       "\\x{205F}\\x{3000}\\x{FEFF}]"},
      {"\\S",
       "[^\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
       "\\x{205F}\\x{3000}\\x{FEFF}]"},
      {"[\\d_]", "[0-9\\x{5F}]"},
      {"[a\\D]", "[\\x{61}[^0-9]]"},
      {"[^a\\D]", "[^\\x{61}[^0-9]]"},
      {"[\\D]", "[^0-9]"},
      {"[^\\D]", "[^[^0-9]]"},
      {"[\\W\\S]",
       "[[^0-9A-Za-z_][^\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}"
       "\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]]"},
      {"[]", "[^\\x{0}-\\x{10FFFF}]"},
      {"[^]", "[\\x{0}-\\x{10FFFF}]"},
      {"[\\u{0}-\\u{10FFFF}]", "[\\x{0}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]"},
      {"[\\uD800-\\uDFFF]", "[^\\x{0}-\\x{10FFFF}]"},
      {"[^\\uD800-\\uDFFF]", "[\\x{0}-\\x{10FFFF}]"},
      {"[\\uD7FF-\\uE000]", "[\\x{D7FF}\\x{E000}]"},
      {"[a-]", "[\\x{61}\\x{2D}]"},
      {"[a-b-c]", "[\\x{61}-\\x{62}\\x{2D}\\x{63}]"},
      {"[\\b\\-[]", "[\\x{8}\\x{2D}\\x{5B}]"},
      {"[^é]", "[^\\x{E9}]"},
      {"a*b+c?", "a{0,}b{1,}c{0,1}"},
      {"a+?", "a{1,}?"},
      {"a??", "a{0,1}?"},
      {"b{2,2}", "b{2}"},
      {"b{02,010}?", "b{2,10}?"},
      {"b{3,}", "b{3,}"},
      {"(?:ab)", "(?:ab)"},
      {"(?<year>\\d{4})", "([0-9]{4})"},
      {"(a)|(?<n>b)", "(a)|(b)"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_portable_pattern(c.pattern);
    // Stops the test at the first pattern that fails to parse, because the next line dereferences
    // the result.
    ASSERT_TRUE(parsed.has_value()) << "pattern: " << c.pattern;
    EXPECT_EQ(parsed->lowered, c.lowered) << "pattern: " << c.pattern;
  }
}

// The engine is handed flat classes of positive ranges: it has no nested
// classes, and its own "\s" and "\b" differ from the portable ones or are
// written differently.
TEST(PortableRegexLowering, HandsTheEngineFlatClasses) {
  // In "[^a\\D]" the inner part is everything but the digits, "a" included, so negating it leaves
  // 30 to 39. Neighbouring characters are merged: 2028 and 2029, listed apart in the lowered
  // "\\s", are one range here.
  const std::vector<LoweringCase> cases = {
      {"[^a\\D]", "[\\x{30}-\\x{39}]"},
      {"[a\\D]", "[\\x{0}-\\x{2F}\\x{3A}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]"},
      {".", "[\\x{0}-\\x{9}\\x{B}-\\x{C}\\x{E}-\\x{2027}\\x{202A}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]"},
      {"\\s",
       "[\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}-\\x{2029}\\x{202F}"
       "\\x{205F}\\x{3000}\\x{FEFF}]"},
      {"[\\w-]", "[\\x{2D}\\x{30}-\\x{39}\\x{41}-\\x{5A}\\x{5F}\\x{61}-\\x{7A}]"},
      {"[^]", "[\\x{0}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]"},
      {"[]", "[^\\x{0}-\\x{10FFFF}]"},
      {"[\\s\\S]", "[\\x{0}-\\x{D7FF}\\x{E000}-\\x{10FFFF}]"},
      {"\\b\\B", "\\b\\B"},
      {"a{1,}?", "a{1,}?"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_portable_pattern(c.pattern);
    ASSERT_TRUE(parsed.has_value()) << "pattern: " << c.pattern;
    EXPECT_EQ(parsed->engine, c.lowered) << "pattern: " << c.pattern;
  }
}

}  // namespace
}  // namespace quelt
