/*
 * Checks when reserve_offered passes newly reserved room on to the advice of the source behind the
 * open LargeBlockRun. The source records each advised address and length, and the test follows
 * that record before, during and after a run.
 */
#include "core/memory_advice.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "core/large_blocks.h"
#include "support/arena_block_source.h"

namespace quelt {
namespace {

TEST(MemoryAdvice, OnlyLargeReservedRoomReachesTheAdviceOfTheRunsSource) {
  testing::ArenaBlockSource source(kLargeBlockGrain);
  std::vector<double> before;
  // 2^20 doubles are 8 MiB, large enough for advice, so the missing run is what keeps the record
  // empty.
  reserve_offered(before, std::size_t{1} << 20);
  EXPECT_TRUE(source.advised().empty()) << "nothing is advised outside a run";

  {
    const LargeBlockRun run(&source);
    std::vector<double> small;
    reserve_offered(small, 1000);
    EXPECT_TRUE(source.advised().empty()) << "a small block is not worth advice";

    std::vector<double> large;
    reserve_offered(large, std::size_t{1} << 20);
    ASSERT_EQ(source.advised().size(), 1u);
    EXPECT_EQ(source.advised()[0].first, large.data());
    // The advice spans the whole capacity although the vector still has no elements.
    EXPECT_EQ(source.advised()[0].second, large.capacity() * sizeof(double));

    // Room already there is not reserved or offered again.
    reserve_offered(large, 10);
    std::string bytes;
    reserve_offered(bytes, std::size_t{8} << 20);
    ASSERT_EQ(source.advised().size(), 2u);
    EXPECT_EQ(source.advised()[1].first, bytes.data());
    // A string may reserve more than asked, so the length has a lower bound only.
    EXPECT_GE(source.advised()[1].second, std::size_t{8} << 20);
  }

  std::vector<double> after;
  reserve_offered(after, std::size_t{1} << 20);
  EXPECT_EQ(source.advised().size(), 2u) << "the run's source is let go when the run ends";
}

}  // namespace
}  // namespace quelt
