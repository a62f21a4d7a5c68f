// A large block source for tests: hands out consecutive grain-aligned
// pieces of one arena, so that blocks mapped one after the other are
// neighbours, and records what is mapped, moved, returned and advised.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/large_block_source_port.h"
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
  // Copies the bytes, as a move of the pages would leave them; refused until
  // moves are allowed, and after the number allowed.
  bool move(void* from, void* to, std::size_t bytes) override {
    if (moves_left_ == 0) return false;
    --moves_left_;
    std::memmove(to, from, bytes);
    moves_.push_back(Move{static_cast<char*>(from), static_cast<char*>(to), bytes});
    return true;
  }

  bool moves_pages() const override { return moves_left_ > 0; }
  void advise(void* data, std::size_t bytes) override { advised_.emplace_back(data, bytes); }

  struct Move {
    char* from;
    char* to;
    std::size_t bytes;
    bool operator==(const Move&) const = default;
  };

  std::size_t mapped() const { return mapped_; }
  std::size_t returned() const { return returned_; }
  const std::vector<Move>& moves() const { return moves_; }
  const std::vector<std::pair<void*, std::size_t>>& advised() const { return advised_; }
  void refuse() { refuse_ = true; }
  void allow_moves(std::size_t count = static_cast<std::size_t>(-1)) { moves_left_ = count; }

 private:
  char* arena_;
  std::size_t size_;
  std::size_t used_ = 0;
  std::size_t mapped_ = 0;
  std::size_t returned_ = 0;
  bool refuse_ = false;
  std::size_t moves_left_ = 0;
  std::vector<Move> moves_;
  std::vector<std::pair<void*, std::size_t>> advised_;
};

}  // namespace quelt::testing
