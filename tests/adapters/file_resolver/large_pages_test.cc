#include "adapters/file_resolver/large_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "core/large_block_source_port.h"
#include "core/large_blocks.h"

namespace quelt {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool mapped(const void* data, std::size_t bytes) {
  std::vector<unsigned char> pages(bytes / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + 1);
  return ::mincore(const_cast<void*>(data), bytes, pages.data()) == 0 || errno != ENOMEM;
}

bool overlaps(const void* a, const void* b, std::size_t bytes) {
  const char* left = static_cast<const char*>(a);
  const char* right = static_cast<const char*>(b);
  return left < right + bytes && right < left + bytes;
}

bool all_zero(const void* data, std::size_t bytes) {
  const char* byte = static_cast<const char*>(data);
  for (std::size_t at = 0; at < bytes; at += 4096) {
    if (byte[at] != 0) return false;
  }
  return byte[bytes - 1] == 0;
}

// Which of the pages of [data, data + bytes) are resident.
std::vector<bool> resident_pages(const void* data, std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> flags((bytes + page - 1) / page);
  if (::mincore(const_cast<void*>(data), bytes, flags.data()) != 0) return {};
  std::vector<bool> resident;
  for (const unsigned char flag : flags) resident.push_back((flag & 1) != 0);
  return resident;
}

TEST(PrefaultForFilling, BacksOnlyWholePagesOfALargeEnoughBuffer) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t bytes = 4 * kMiB;
  char* const base = static_cast<char*>(
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
#ifdef MADV_POPULATE_WRITE
  if (::madvise(base + 3 * kMiB, page, MADV_POPULATE_WRITE) != 0) {
    ::munmap(base, bytes);
    GTEST_SKIP() << "the system backs no pages on request";
  }
#else
  ::munmap(base, bytes);
  GTEST_SKIP() << "the system backs no pages on request";
#endif
  // A buffer starting inside the first page: its first and last pages are
  // shared with what lies around it and are left to fault.
  prefault_for_filling(base + 1, 2 * kMiB);
  // Under a megabyte: left alone.
  prefault_for_filling(base + 2 * kMiB + page, kMiB / 2);
  const std::vector<bool> resident = resident_pages(base, 3 * kMiB);
  ASSERT_EQ(resident.size(), 3 * kMiB / page);
  const std::size_t last_whole = 2 * kMiB / page - 1;
  for (std::size_t at = 0; at < resident.size(); ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(resident[at], at >= 1 && at <= last_whole);
  }
  EXPECT_TRUE(all_zero(base, 3 * kMiB));
  ::munmap(base, bytes);
}

TEST(AnonymousMemory, RangesHandedBackAreUnmappedBeforeTheNextBlockIsMapped) {
  LargeBlockSource& source = anonymous_memory_source();
  void* const first = source.map(8 * kMiB);
  ASSERT_NE(first, nullptr);
  std::memset(first, 7, 8 * kMiB);
  source.unmap(first, 8 * kMiB);
  wait_for_released_memory();
  EXPECT_FALSE(mapped(first, 8 * kMiB));

  // The next block waits for the ranges handed back before it: the process
  // never holds both. It may take the same addresses, which it then finds
  // cleared.
  void* const held = source.map(8 * kMiB);
  ASSERT_NE(held, nullptr);
  std::memset(held, 9, 8 * kMiB);
  source.unmap(held, 8 * kMiB);
  void* const next = source.map(8 * kMiB);
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(overlaps(held, next, 8 * kMiB) || !mapped(held, 8 * kMiB));
  EXPECT_TRUE(all_zero(next, 8 * kMiB));

  // More ranges than the releasing thread queues: the rest are unmapped by
  // the caller, and every one is gone once the thread is done.
  std::vector<void*> blocks;
  for (int block = 0; block < 300; ++block) {
    blocks.push_back(source.map(2 * kMiB));
    ASSERT_NE(blocks.back(), nullptr);
    static_cast<char*>(blocks.back())[0] = 1;
  }
  for (void* const block : blocks) source.unmap(block, 2 * kMiB);
  source.unmap(next, 8 * kMiB);
  wait_for_released_memory();
  for (void* const block : blocks) EXPECT_FALSE(mapped(block, 2 * kMiB));
  EXPECT_FALSE(mapped(next, 8 * kMiB));
}

TEST(AnonymousMemory, ARunAfterARunThatEndedMapsClearedBlocks) {
  void* kept = nullptr;
  {
    const LargeBlockRun run(&anonymous_memory_source());
    kept = allocate_large_block(16 * kMiB);
    std::memset(kept, 5, 16 * kMiB);
    free_large_block(kept, 16 * kMiB);
    EXPECT_EQ(large_block_counts().kept_bytes, 16 * kMiB);
  }
  EXPECT_EQ(large_block_counts().kept_bytes, 0u);
  const std::uint64_t mapped_before = large_block_counts().mapped_bytes;
  {
    const LargeBlockRun run(&anonymous_memory_source());
    void* const fresh = allocate_large_block(16 * kMiB);
    EXPECT_EQ(large_block_counts().mapped_bytes, mapped_before + 16 * kMiB);
    EXPECT_TRUE(overlaps(kept, fresh, 16 * kMiB) || !mapped(kept, 16 * kMiB));
    EXPECT_TRUE(all_zero(fresh, 16 * kMiB));
    free_large_block(fresh, 16 * kMiB);
  }
  wait_for_released_memory();
}

TEST(AnonymousMemory, KeptRangesMovedIntoALargerBlockKeepTheirPages) {
  {
    const LargeBlockRun run(&anonymous_memory_source());
    char* const first = static_cast<char*>(allocate_large_block(8 * kMiB));
    void* const held = allocate_large_block(4 * kMiB);
    char* const second = static_cast<char*>(allocate_large_block(6 * kMiB));
    std::memset(first, 1, 8 * kMiB);
    std::memset(second, 2, 6 * kMiB);
    free_large_block(first, 8 * kMiB);
    free_large_block(second, 6 * kMiB);
    const LargeBlockCounts before = large_block_counts();

    // The pages come along with what was written to them: neither range was
    // unmapped and none of the block's first 14 MiB is new memory.
    char* const joined = static_cast<char*>(allocate_large_block(16 * kMiB));
    EXPECT_EQ(large_block_counts().mapped_bytes, before.mapped_bytes + 2 * kMiB);
    EXPECT_EQ(large_block_counts().kept_bytes, 0u);
    EXPECT_EQ(joined[0], 1);
    EXPECT_EQ(joined[8 * kMiB - 1], 1);
    EXPECT_EQ(joined[8 * kMiB], 2);
    EXPECT_EQ(joined[14 * kMiB - 1], 2);
    EXPECT_TRUE(all_zero(joined + 14 * kMiB, 2 * kMiB));
    EXPECT_TRUE(!mapped(first, 8 * kMiB) || overlaps(first, joined, 16 * kMiB));
    std::memset(joined, 3, 16 * kMiB);
    free_large_block(held, 4 * kMiB);
    free_large_block(joined, 16 * kMiB);
  }
  wait_for_released_memory();
}

bool resident(const void* data, std::size_t bytes) {
  std::vector<unsigned char> pages(bytes / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  if (::mincore(const_cast<void*>(data), bytes, pages.data()) != 0) return false;
  return std::all_of(pages.begin(), pages.end(), [](unsigned char page) { return (page & 1) != 0; });
}

// An advised block is populated on a thread of its own while the caller
// fills it: what the caller wrote before the advice or meanwhile stays, the
// rest reads as zeros, and a block let go while it is populated goes.
TEST(AnonymousMemory, AdvisedBlocksArePopulatedWithoutLosingWhatTheCallerWrites) {
  LargeBlockSource& source = anonymous_memory_source();
  constexpr std::size_t kBytes = 64 * kMiB;
  constexpr std::size_t kWritten = 8 * kMiB;
  const auto expected = [](std::size_t at) -> unsigned char {
    if (at < kWritten) return 5;
    return at % 16384 == 0 ? static_cast<unsigned char>(1 + (at >> 14) % 200) : 0;
  };
  for (int round = 0; round < 4; ++round) {
    auto* const block = static_cast<unsigned char*>(source.map(kBytes));
    ASSERT_NE(block, nullptr);
    std::memset(block, 5, kWritten);
    source.advise(block, kBytes);
    if (round == 0) {
#if defined(MADV_POPULATE_WRITE)
      // The pages the caller has not touched come in all the same.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!resident(block + kWritten, kBytes - kWritten) &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(resident(block + kWritten, kBytes - kWritten));
#endif
    }
    // Later rounds write while the block may still be populated.
    for (std::size_t at = kWritten; at < kBytes; at += 16384) block[at] = expected(at);
    std::size_t wrong = 0;
    for (std::size_t at = 0; at < kBytes; at += 4096) wrong += block[at] != expected(at);
    EXPECT_EQ(wrong, 0u) << "round " << round;
    // The last rounds let the block go at once, while it may be populated.
    source.unmap(block, kBytes);
  }
  wait_for_released_memory();
}

TEST(AnonymousMemory, AForkedChildMapsAndUnmapsWithoutTheReleasingThread) {
  LargeBlockSource& source = anonymous_memory_source();
  // The releasing thread runs before the fork, and a range handed back just
  // before it, released or not, is no part of the child.
  source.unmap(source.map(2 * kMiB), 2 * kMiB);
  wait_for_released_memory();
  void* const handed = source.map(64 * kMiB);
  ASSERT_NE(handed, nullptr);
  std::memset(handed, 1, 64 * kMiB);
  source.unmap(handed, 64 * kMiB);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    ::alarm(20);  // a child that waits on a thread it lacks ends by the alarm
    if (mapped(handed, 64 * kMiB)) ::_exit(1);
    void* const block = source.map(4 * kMiB);
    if (block == nullptr) ::_exit(2);
    std::memset(block, 3, 4 * kMiB);
    source.unmap(block, 4 * kMiB);
    void* const again = source.map(4 * kMiB);
    if (again == nullptr || !all_zero(again, 4 * kMiB)) ::_exit(3);
    source.unmap(again, 4 * kMiB);
    wait_for_released_memory();
    ::_exit(mapped(block, 4 * kMiB) || mapped(again, 4 * kMiB) ? 4 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quelt
