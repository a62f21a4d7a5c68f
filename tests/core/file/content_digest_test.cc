#include "core/file/content_digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

TEST(ContentDigest, IsTheXxh3Of128BitsWrittenHighHalfFirst) {
  // The published value of the empty input: a report written by one build
  // must be read back by the next.
  EXPECT_EQ(content_digest_text(digest_bytes("")), "99aa06d3014798d86001c324468d497f");
  const ContentDigest digest = digest_bytes("USUBJID,AGE\nS1,63\n");
  EXPECT_EQ(parse_content_digest(content_digest_text(digest)), digest);
  // One changed byte of the same length is another digest.
  EXPECT_NE(digest_bytes("USUBJID,AGE\nS1,73\n"), digest);
}

TEST(ContentDigest, PiecesGiveTheDigestOfTheWhole) {
  // Past the hash's internal block and stripe sizes, split anywhere.
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>('a' + i % 23);
  for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{240},
                                  std::size_t{1024}, std::size_t{4999}, bytes.size()}) {
    ContentDigester digester;
    digester.update(std::string_view(bytes).substr(0, split));
    digester.update(std::string_view(bytes).substr(split));
    EXPECT_EQ(digester.finish(), digest_bytes(bytes)) << split;
  }
}

TEST(ContentDigest, ParsesOnlyItsOwnText) {
  for (const std::string text : {"", "99aa06d3014798d86001c324468d497", "99AA06D3014798D86001C324468D497F",
                                 "99aa06d3014798d86001c324468d497f0", "g9aa06d3014798d86001c324468d497f",
                                 "99aa06d3014798d8 6001c324468d497"}) {
    EXPECT_FALSE(parse_content_digest(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace quelt
