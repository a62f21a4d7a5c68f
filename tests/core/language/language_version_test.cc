/*
 * Checks parse_language_minor_version, which reads N out of a text 1.N or fails with an offset
 * into the text.
 */
#include "core/language/language_version.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

TEST(LanguageVersion, MinorNumbers) {
  EXPECT_EQ(parse_language_minor_version("1.0"), 0u);
  EXPECT_EQ(parse_language_minor_version("1.10"), 10u);
  EXPECT_EQ(parse_language_minor_version("1.4294967295"), 4294967295u);
}

// A leading zero fails at 2, where the number starts. In 1.4294967296 the last digit, at offset
// 11, takes the number past 32 bits.
TEST(LanguageVersion, RefusedTextsNameTheOffendingOffset) {
  const struct {
    const char* text;
    std::size_t offset;
  } cases[] = {
      {"", 0},    {"2.0", 0},  {"1,0", 1},  {"1.", 2},   {"1.00", 2},          {"1.01", 2},
      {"1.x", 2}, {"1.-1", 2}, {"1.0 ", 3}, {"1.1a", 3}, {"1.4294967296", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_language_minor_version(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().offset, c.offset);
  }
}

}  // namespace
}  // namespace quelt
