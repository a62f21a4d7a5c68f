/*
 * Checks that an output buffer passes small, large and filled writes to its sink in order, and
 * that its byte budget can be used up exactly but not exceeded.
 */
#include "adapters/submission_output/byte_sink.h"

#include <gtest/gtest.h>

#include <string>

#include "adapters/submission_output/output_buffer.h"

namespace quelt {
namespace {

// Bytes of every value 0 to 255, repeated past a few chunks.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  // 7 shares no factor with 256, so the low byte takes all 256 values before the pattern repeats.
  for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<char>(index * 7);
  return bytes;
}

TEST(OutputBuffer, ChunksReachTheSinkInOrderAndTheBudgetCountsEveryByte) {
  const std::string big = patterned(3 * kOutputChunkBytes + 17);
  MemorySink sink;
  const std::uint64_t total = 4 + big.size() + kOutputChunkBytes + 3;
  OutputBuffer out(sink, "datasets.DM.transport", total);
  ASSERT_TRUE(out.append("head").has_value());
  ASSERT_TRUE(out.append(big).has_value());
  ASSERT_TRUE(out.append_fill(' ', kOutputChunkBytes + 3).has_value());
  // Nothing past a chunk is kept before the sink sees it.
  EXPECT_GE(sink.bytes().size(), 4 + big.size());
  ASSERT_TRUE(out.finish().has_value());
  EXPECT_EQ(sink.bytes(), "head" + big + std::string(kOutputChunkBytes + 3, ' '));
  EXPECT_EQ(out.written(), sink.bytes().size());
  EXPECT_EQ(out.written(), total);
  // The budget is now spent, so a single further byte is refused, and the diagnostic carries the
  // path given to the constructor.
  EXPECT_FALSE(out.admits(1));
  const auto refused = out.append_fill(' ', 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().spec_path, "datasets.DM.transport");
}

}  // namespace
}  // namespace quelt
