#include "core/value/utf8_code_point.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace quelt {
namespace {

// The first byte that starts no valid sequence, walking one code point at a
// time: what the word-at-a-time scan must agree with.
std::optional<std::size_t> first_invalid_by_code_points(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t start = position;
    if (!next_utf8_code_point(text, position)) return start;
  }
  return std::nullopt;
}

TEST(Utf8CodePoints, FirstNonUtf8Byte) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"ASCII past several words", "abcdefghijklmnopqrstuvwxyz0123", std::nullopt},
      {"two-byte letters between ASCII words", "abcdefgh\xC3\xA9ijklmnop\xC3\xA9", std::nullopt},
      {"an emoji at the end of a word", "abcdefg\xF0\x9F\x98\x80", std::nullopt},
      {"a bad byte right after a word", "abcdefgh\xFF", 8},
      {"a continuation byte inside a word", "abc\x80" "defghijk", 3},
      {"a sequence cut short at the end", "abcdefgh\xE2\x82", 8},
      {"a surrogate", "\xED\xA0\x80", 0},
      {"an overlong slash", "ab\xC0\xAF", 2},
      {"past the last code point", "\xF4\x90\x80\x80", 0},
      {"a bad byte after a valid letter", "abcdefghijklmno\xC3\xA9\xC3", 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(first_non_utf8_byte(c.text), c.expected);
  }
}

// Texts of mostly ASCII with a few multi-byte sequences, some of them
// broken, placed at every offset of the eight-byte words and of the
// four-word blocks.
TEST(Utf8CodePoints, WordScanAgreesWithTheCodePointWalk) {
  std::mt19937_64 random(20261216);
  const std::string pieces[] = {"a", "Z", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                "\x80", "\xC3", "\xED\xA0\x80", "\xFF", "\n"};
  for (int round = 0; round < 2'000; ++round) {
    std::string text;
    const std::size_t length = random() % 100;
    for (std::size_t piece = 0; piece < length; ++piece) {
      // Nine pieces in ten are plain ASCII.
      text += random() % 10 != 0 ? std::string(1, static_cast<char>('a' + random() % 26))
                                 : pieces[random() % std::size(pieces)];
    }
    ASSERT_EQ(first_non_utf8_byte(text), first_invalid_by_code_points(text)) << text;
  }
}

}  // namespace
}  // namespace quelt
