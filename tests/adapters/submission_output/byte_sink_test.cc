#include "adapters/submission_output/byte_sink.h"

#include <gtest/gtest.h>

#include <string>

#include "adapters/file_publication_windows/staged_file.h"
#include "adapters/submission_output/output_buffer.h"
#include "support/publication_fixture.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

// Bytes of every value 0 to 255, repeated past a few chunks.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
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
  EXPECT_FALSE(out.admits(1));
  const auto refused = out.append_fill(' ', 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().spec_path, "datasets.DM.transport");
}

TEST(StagedFileSink, PublishesWhatTheBufferWrote) {
  testing::TempTree tree;
  tree.write("out/dm.xpt", "old");
  const FileTarget target = testing::file_target_in(tree, "out/dm.xpt");
  PublicationLocks locks;
  auto staged = stage_candidate(target, locks, target.path);
  ASSERT_TRUE(staged.has_value()) << publication_error_text(staged.error());
  const std::string bytes = patterned(2 * kOutputChunkBytes + 5);
  {
    StagedFileSink sink(*staged);
    OutputBuffer out(sink, "datasets.DM.transport");
    ASSERT_TRUE(out.append(bytes).has_value());
    ASSERT_TRUE(out.finish().has_value());
    EXPECT_FALSE(sink.failure().has_value());
  }
  EXPECT_EQ(testing::file_text(tree.path("out/dm.xpt")), "old");
  auto finished = finish_staged_file(std::move(*staged));
  ASSERT_TRUE(finished.has_value());
  ASSERT_TRUE(commit_staged_file(target, std::move(*finished)).has_value());
  EXPECT_EQ(testing::file_text(tree.path("out/dm.xpt")), bytes);
}

TEST(StagedFileSink, AFailedWriteIsTheWritersFailure) {
  testing::TempTree tree;
  tree.mkdir("out");
  const FileTarget target = testing::file_target_in(tree, "out/dm.xpt");
  PublicationLocks locks;
  auto staged = stage_candidate(target, locks, target.path);
  ASSERT_TRUE(staged.has_value());
  // A candidate that is gone cannot take bytes.
  staged->candidate = UniqueFd();
  StagedFileSink sink(*staged);
  OutputBuffer out(sink, "datasets.DM.transport");
  ASSERT_TRUE(out.append("bytes").has_value());
  const auto failed = out.finish();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, DiagnosticKind::ApplicationRejected);
  EXPECT_EQ(failed.error().spec_path, "datasets.DM.transport");
  ASSERT_TRUE(sink.failure().has_value());
  // The failure's own text is the detail.
  EXPECT_EQ(*failed.error().context.find("detail"),
            JsonValue::string(publication_error_text(*sink.failure())));
  EXPECT_FALSE(std::filesystem::exists(tree.path("out/dm.xpt")));
}

}  // namespace
}  // namespace quelt
