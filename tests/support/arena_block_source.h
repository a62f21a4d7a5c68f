// A large block source for tests: hands out consecutive grain-aligned
// pieces of one arena, so that blocks mapped one after the other are
// neighbours, and records what is mapped and returned.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

#include "core/large_blocks.h"

namespace quelt::testing {

class ArenaBlockSource final : public LargeBlockSource {
 public:
  explicit ArenaBlockSource(std::size_t bytes)
      : arena_(static_cast<char*>(std::aligned_alloc(kLargeBlockGrain, bytes))), size_(bytes) {}
  ~ArenaBlockSource() override { std::free(arena_); }
  ArenaBlockSource(const ArenaBlockSource&) = delete;
  ArenaBlockSource& operator=(const ArenaBlockSource&) = delete;

  void* map(std::size_t bytes) override {
    if (refuse_ || used_ + bytes > size_) return nullptr;
    void* const block = arena_ + used_;
    used_ += bytes;
    mapped_ += bytes;
    return block;
  }
  void unmap(void* data, std::size_t bytes) override {
    EXPECT_GE(static_cast<char*>(data), arena_);
    EXPECT_LE(static_cast<char*>(data) + bytes, arena_ + used_);
    returned_ += bytes;
  }

  std::size_t mapped() const { return mapped_; }
  std::size_t returned() const { return returned_; }
  void refuse() { refuse_ = true; }

 private:
  char* arena_;
  std::size_t size_;
  std::size_t used_ = 0;
  std::size_t mapped_ = 0;
  std::size_t returned_ = 0;
  bool refuse_ = false;
};

// Installs a source for the life of a scope; none after it.
class InstalledBlockSource {
 public:
  explicit InstalledBlockSource(LargeBlockSource& source) { install_large_block_source(&source); }
  ~InstalledBlockSource() { install_large_block_source(nullptr); }
  InstalledBlockSource(const InstalledBlockSource&) = delete;
  InstalledBlockSource& operator=(const InstalledBlockSource&) = delete;
};

}  // namespace quelt::testing
