#include "core/large_blocks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "support/arena_block_source.h"

namespace quelt {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

using testing::ArenaBlockSource;

class LargeBlocks : public ::testing::Test {
 protected:
  ArenaBlockSource source_{64 * kMiB};
};

TEST_F(LargeBlocks, AFreedBlockServesLaterRequestsOfTheRunAndIsReturnedWhenItEnds) {
  std::optional<LargeBlockRun> run(std::in_place, &source_);
  void* const first = allocate_large_block(10 * kMiB);  // 10 MiB, a whole number of grains
  free_large_block(first, 10 * kMiB);
  EXPECT_EQ(source_.returned(), 0u) << "a block freed within a run is kept";

  // A smaller request takes the head of the kept range; the rest stays kept
  // and serves the next one, so nothing new is mapped.
  void* const head = allocate_large_block(5 * kMiB);  // rounded up to 6 MiB
  void* const tail = allocate_large_block(4 * kMiB);
  EXPECT_EQ(head, first);
  EXPECT_EQ(static_cast<char*>(tail), static_cast<char*>(first) + 6 * kMiB);
  EXPECT_EQ(source_.mapped(), 10 * kMiB);

  // Freed neighbours join into one range that holds a request neither held.
  free_large_block(tail, 4 * kMiB);
  free_large_block(head, 5 * kMiB);
  void* const whole = allocate_large_block(9 * kMiB);
  EXPECT_EQ(whole, first);
  EXPECT_EQ(source_.mapped(), 10 * kMiB);

  // A request larger than everything kept is mapped fresh.
  void* const larger = allocate_large_block(12 * kMiB);
  EXPECT_EQ(source_.mapped(), 22 * kMiB);
  free_large_block(whole, 9 * kMiB);

  // A nested run, without a source of its own, keeps the source and the
  // ranges; the last run to end returns them, but not a block still in use,
  // which is returned when it is freed.
  {
    const LargeBlockRun nested(nullptr);
    void* const inner = allocate_large_block(4 * kMiB);
    EXPECT_EQ(inner, first);
    free_large_block(inner, 4 * kMiB);
  }
  EXPECT_EQ(source_.returned(), 0u);
  run.reset();
  EXPECT_EQ(source_.returned(), 10 * kMiB);
  free_large_block(larger, 12 * kMiB);
  EXPECT_EQ(source_.returned(), 22 * kMiB);
}

TEST_F(LargeBlocks, KeptRangesAreReturnedRatherThanRaiseWhatTheRunHasMapped) {
  const LargeBlockRun run(&source_);
  void* const first = allocate_large_block(10 * kMiB);
  void* const second = allocate_large_block(10 * kMiB);
  free_large_block(first, 10 * kMiB);
  // 14 MiB fit no kept range: with the kept 10 MiB the run would hold 34 MiB
  // where its blocks in use never took more than 24, so the range goes.
  void* const third = allocate_large_block(14 * kMiB);
  EXPECT_EQ(source_.returned(), 10 * kMiB);
  EXPECT_EQ(large_block_counts().kept_bytes, 0u);
  free_large_block(second, 10 * kMiB);
  free_large_block(third, 14 * kMiB);
}

TEST_F(LargeBlocks, ARequestNoKeptRangeHoldsTakesKeptRangesMovedSideBySide) {
  using Move = ArenaBlockSource::Move;
  source_.allow_moves();
  const LargeBlockRun run(&source_);
  char* const ten = static_cast<char*>(allocate_large_block(10 * kMiB));
  void* const held = allocate_large_block(4 * kMiB);  // keeps the two freed ranges apart
  char* const six = static_cast<char*>(allocate_large_block(6 * kMiB));
  std::memset(ten, 'a', 10 * kMiB);
  std::memset(six, 'b', 6 * kMiB);
  free_large_block(ten, 10 * kMiB);
  free_large_block(six, 6 * kMiB);
  const LargeBlockCounts before = large_block_counts();

  // 12 MiB: the largest range whole, then the head of the other; its tail
  // stays kept and serves the next request in place.
  char* const joined = static_cast<char*>(allocate_large_block(12 * kMiB));
  EXPECT_EQ(source_.moves(),
            (std::vector<Move>{{ten, joined, 10 * kMiB}, {six, joined + 10 * kMiB, 2 * kMiB}}));
  EXPECT_EQ(joined[0], 'a');
  EXPECT_EQ(joined[10 * kMiB - 1], 'a');
  EXPECT_EQ(joined[10 * kMiB], 'b');
  LargeBlockCounts counts = large_block_counts();
  EXPECT_EQ(counts.mapped_bytes, before.mapped_bytes) << "every page came from a kept range";
  EXPECT_EQ(counts.reused_bytes, before.reused_bytes + 12 * kMiB);
  EXPECT_EQ(counts.kept_bytes, 4 * kMiB);
  void* const tail = allocate_large_block(4 * kMiB);
  EXPECT_EQ(tail, six + 2 * kMiB);

  // More than is kept: the kept pages come first, the rest is new memory.
  free_large_block(joined, 12 * kMiB);
  char* const larger = static_cast<char*>(allocate_large_block(16 * kMiB));
  EXPECT_EQ(source_.moves().back(), (Move{joined, larger, 12 * kMiB}));
  counts = large_block_counts();
  EXPECT_EQ(counts.mapped_bytes, before.mapped_bytes + 4 * kMiB);
  EXPECT_EQ(counts.kept_bytes, 0u);
  EXPECT_EQ(counts.live_bytes, before.live_bytes + 20 * kMiB);
  EXPECT_EQ(source_.returned(), 0u);
  free_large_block(held, 4 * kMiB);
  free_large_block(tail, 4 * kMiB);
  free_large_block(larger, 16 * kMiB);
}

TEST_F(LargeBlocks, AMoveThatFailsHandsItsBlockBackAndTheRequestIsMappedAsBefore) {
  source_.allow_moves(1);
  const LargeBlockRun run(&source_);
  void* const first = allocate_large_block(6 * kMiB);
  void* const held = allocate_large_block(2 * kMiB);
  void* const second = allocate_large_block(4 * kMiB);
  free_large_block(first, 6 * kMiB);
  free_large_block(second, 4 * kMiB);
  const std::size_t mapped_before = source_.mapped();

  // The first range moves, the second does not: the 8 MiB block goes back
  // with the 6 MiB moved into it, the 4 MiB range still kept goes too (held
  // with it the run would pass the most its blocks ever took), and the
  // request is mapped fresh.
  char* const block = static_cast<char*>(allocate_large_block(8 * kMiB));
  ASSERT_NE(block, nullptr);
  block[8 * kMiB - 1] = 1;
  EXPECT_EQ(source_.moves().size(), 1u);
  EXPECT_EQ(source_.mapped(), mapped_before + 16 * kMiB);
  EXPECT_EQ(source_.returned(), 12 * kMiB);
  const LargeBlockCounts counts = large_block_counts();
  EXPECT_EQ(counts.kept_bytes, 0u);
  EXPECT_EQ(counts.live_bytes, 10 * kMiB);
  free_large_block(held, 2 * kMiB);
  free_large_block(block, 8 * kMiB);
}

TEST_F(LargeBlocks, OutsideARunOrWithoutASourceABlockIsPlainMemory) {
  // No run is open: a large block is operator new's, and so is one of a run
  // without a source.
  void* const outside = allocate_large_block(8 * kMiB);
  std::optional<LargeBlockRun> sourceless(std::in_place, nullptr);
  void* const plain = allocate_large_block(8 * kMiB);
  {
    // Blocks taken before the source came are freed by operator delete; a
    // source that refuses leaves the block to operator new.
    const LargeBlockRun run(&source_);
    free_large_block(outside, 8 * kMiB);
    free_large_block(plain, 8 * kMiB);
    void* const mapped = allocate_large_block(8 * kMiB);
    source_.refuse();
    void* const refused = allocate_large_block(8 * kMiB);
    free_large_block(refused, 8 * kMiB);
    free_large_block(mapped, 8 * kMiB);
  }
  EXPECT_EQ(source_.mapped(), 8 * kMiB);
  EXPECT_EQ(large_block_counts().kept_bytes, 8 * kMiB) << "the sourceless run is still open";
  sourceless.reset();
  EXPECT_EQ(source_.returned(), 8 * kMiB);
  EXPECT_EQ(large_block_counts().kept_bytes, 0u);
}

TEST_F(LargeBlocks, VectorsOfARunReuseTheBlocksOfTheVectorsBefore) {
  const LargeBlockRun run(&source_);
  const std::uint64_t before = large_block_counts().mapped_bytes;
  // Small vectors never reach the source.
  { LargeVector<std::uint64_t> small(1000, 7); }
  EXPECT_EQ(large_block_counts().mapped_bytes, before);
  {
    // Grown push by push: each regrowth frees the block before it.
    LargeVector<double> grown;
    for (int value = 0; value < 1'500'000; ++value) grown.push_back(value);
    EXPECT_EQ(grown[1'234'567], 1'234'567.0);
  }
  const std::uint64_t after_first = large_block_counts().mapped_bytes;
  {
    LargeVector<std::int64_t> again(1'500'000, -1);
    LargeBytes text(9 * kMiB, 'x');
    EXPECT_EQ(again.back(), -1);
    EXPECT_EQ(text.back(), 'x');
  }
  EXPECT_EQ(large_block_counts().mapped_bytes, after_first)
      << "the second round of vectors takes only kept blocks";
}

}  // namespace
}  // namespace quelt
