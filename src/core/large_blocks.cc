#include "core/large_blocks.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <new>

#include "core/large_block_source_port.h"

namespace quelt {

namespace {

std::size_t grain_rounded(std::size_t bytes) {
  if (bytes > static_cast<std::size_t>(-1) - kLargeBlockGrain) throw std::bad_alloc();
  return (bytes + kLargeBlockGrain - 1) & ~(kLargeBlockGrain - 1);
}

// The mapped blocks in use and the ranges kept for reuse, by address; a
// range is kept only while a run is open.
class LargeBlockPool {
 public:
  void* allocate(std::size_t bytes) {
    {
      const std::size_t rounded = grain_rounded(bytes);
      const std::lock_guard lock(mutex_);
      if (source_ != nullptr) {
        if (void* kept = take_kept(rounded)) return kept;
        if (void* joined = join_kept(rounded)) return joined;
        release_kept_for(rounded);
        if (void* fresh = source_->map(rounded)) {
          try {
            live_.emplace(address(fresh), Block{rounded, source_});
          } catch (...) {
            source_->unmap(fresh, rounded);
            throw;
          }
          counts_.mapped_bytes += rounded;
          counts_.live_bytes += rounded;
          most_live_ = std::max(most_live_, counts_.live_bytes);
          return fresh;
        }
      }
    }
    return ::operator new(bytes);
  }

  // A block the pool did not map came from plain operator new; its size is
  // not needed to return it (clang offers sized deallocation only on request).
  void free(void* data, [[maybe_unused]] std::size_t bytes) noexcept {
    const std::lock_guard lock(mutex_);
    const auto found = live_.find(address(data));
    if (found == live_.end()) {
      ::operator delete(data);
      return;
    }
    auto node = live_.extract(found);
    counts_.live_bytes -= node.mapped().bytes;
    if (open_runs_ == 0) {
      node.mapped().source->unmap(data, node.mapped().bytes);
      return;
    }
    keep(std::move(node));
  }

  void open_run(LargeBlockSource* source) {
    const std::lock_guard lock(mutex_);
    ++open_runs_;
    if (source != nullptr) {
      source_ = source;
      advising_.store(source, std::memory_order_relaxed);
    }
  }

  void close_run() noexcept {
    const std::lock_guard lock(mutex_);
    if (--open_runs_ > 0) return;
    for (const auto& [start, block] : kept_) {
      block.source->unmap(reinterpret_cast<void*>(start), block.bytes);
    }
    kept_.clear();
    counts_.kept_bytes = 0;
    most_live_ = counts_.live_bytes;
    source_ = nullptr;
    advising_.store(nullptr, std::memory_order_relaxed);
  }

  // Asked without the lock: advice is given while a block is filled, on
  // any thread of the run.
  void advise(void* data, std::size_t bytes) const {
    LargeBlockSource* const source = advising_.load(std::memory_order_relaxed);
    if (source != nullptr) source->advise(data, bytes);
  }

  LargeBlockCounts counts() const {
    const std::lock_guard lock(mutex_);
    return counts_;
  }

 private:
  struct Block {
    std::size_t bytes = 0;
    LargeBlockSource* source = nullptr;
  };
  using Blocks = std::map<std::uintptr_t, Block>;

  static std::uintptr_t address(const void* data) { return reinterpret_cast<std::uintptr_t>(data); }

  // The smallest kept range of the installed source that holds `bytes`; its
  // head is handed out and the rest stays kept.
  void* take_kept(std::size_t bytes) {
    auto chosen = kept_.end();
    for (auto range = kept_.begin(); range != kept_.end(); ++range) {
      if (range->second.source != source_ || range->second.bytes < bytes) continue;
      if (chosen == kept_.end() || range->second.bytes < chosen->second.bytes) chosen = range;
    }
    if (chosen == kept_.end()) return nullptr;
    const std::uintptr_t start = chosen->first;
    // The one allocation comes first, so that a failure leaves both maps
    // as they were; the rest of the range keeps its node, moved on.
    live_.emplace(start, Block{bytes, chosen->second.source});
    if (chosen->second.bytes > bytes) {
      auto rest = kept_.extract(chosen);
      rest.key() = start + bytes;
      rest.mapped().bytes -= bytes;
      kept_.insert(std::move(rest));
    } else {
      kept_.erase(chosen);
    }
    counts_.kept_bytes -= bytes;
    counts_.reused_bytes += bytes;
    counts_.live_bytes += bytes;
    most_live_ = std::max(most_live_, counts_.live_bytes);
    return reinterpret_cast<void*>(start);
  }

  // A request no one kept range holds: a block mapped for it whose head
  // takes the pages of kept ranges of the installed source, the largest
  // first, moved into place; only the part they leave is new memory. Null
  // when the source moves no pages, nothing is kept, no block can be mapped
  // or a move fails: the block
  // is then handed back, and the ranges moved into it before with it.
  //
  // What is mapped stays within what release_kept_for would allow: the
  // kept ranges are used up before any new memory is counted.
  void* join_kept(std::size_t bytes) {
    if (!source_->moves_pages() || !std::ranges::any_of(kept_, [this](const auto& range) {
          return range.second.source == source_;
        })) {
      return nullptr;
    }
    char* const block = static_cast<char*>(source_->map(bytes));
    if (block == nullptr) return nullptr;
    std::size_t moved = 0;
    while (moved < bytes) {
      auto largest = kept_.end();
      for (auto range = kept_.begin(); range != kept_.end(); ++range) {
        if (range->second.source != source_) continue;
        if (largest == kept_.end() || range->second.bytes > largest->second.bytes) largest = range;
      }
      if (largest == kept_.end()) break;
      const std::size_t piece = std::min(largest->second.bytes, bytes - moved);
      if (!source_->move(reinterpret_cast<void*>(largest->first), block + moved, piece)) {
        source_->unmap(block, bytes);
        return nullptr;
      }
      if (largest->second.bytes > piece) {
        auto rest = kept_.extract(largest);
        rest.key() += piece;
        rest.mapped().bytes -= piece;
        kept_.insert(std::move(rest));
      } else {
        kept_.erase(largest);
      }
      counts_.kept_bytes -= piece;
      moved += piece;
    }
    try {
      live_.emplace(address(block), Block{bytes, source_});
    } catch (...) {
      source_->unmap(block, bytes);
      throw;
    }
    counts_.mapped_bytes += bytes - moved;
    counts_.reused_bytes += moved;
    counts_.live_bytes += bytes;
    most_live_ = std::max(most_live_, counts_.live_bytes);
    return block;
  }

  // Before `bytes` are mapped fresh (no kept range holds them): returns
  // kept ranges, the largest first, until what is mapped stays within the
  // most the blocks in use ever took, this request counted. The kept ranges
  // thus never raise the process's peak above what the run's blocks need.
  void release_kept_for(std::size_t bytes) {
    const std::uint64_t ceiling = std::max(most_live_, counts_.live_bytes + bytes);
    while (!kept_.empty() && counts_.live_bytes + counts_.kept_bytes + bytes > ceiling) {
      auto largest = kept_.begin();
      for (auto range = kept_.begin(); range != kept_.end(); ++range) {
        if (range->second.bytes > largest->second.bytes) largest = range;
      }
      largest->second.source->unmap(reinterpret_cast<void*>(largest->first),
                                    largest->second.bytes);
      counts_.kept_bytes -= largest->second.bytes;
      kept_.erase(largest);
    }
  }

  // Keeps a freed block (the node it had in use: keeping allocates
  // nothing), joined with the kept ranges it touches.
  void keep(Blocks::node_type node) {
    counts_.kept_bytes += node.mapped().bytes;
    const auto placed = kept_.insert(std::move(node)).position;
    const auto next = std::next(placed);
    if (next != kept_.end() && placed->first + placed->second.bytes == next->first &&
        next->second.source == placed->second.source) {
      placed->second.bytes += next->second.bytes;
      kept_.erase(next);
    }
    if (placed != kept_.begin()) {
      const auto previous = std::prev(placed);
      if (previous->first + previous->second.bytes == placed->first &&
          previous->second.source == placed->second.source) {
        previous->second.bytes += placed->second.bytes;
        kept_.erase(placed);
      }
    }
  }

  mutable std::mutex mutex_;
  // The source of the open runs; none while no run is open.
  LargeBlockSource* source_ = nullptr;
  std::atomic<LargeBlockSource*> advising_{nullptr};
  Blocks live_;
  Blocks kept_;
  std::uint64_t open_runs_ = 0;
  // The most bytes of mapped blocks in use at once since the first run
  // opened; reset when the last run ends.
  std::uint64_t most_live_ = 0;
  LargeBlockCounts counts_;
};

LargeBlockPool& large_block_pool() {
  // Never destroyed: blocks may be freed by static destructors.
  static LargeBlockPool* const pool = new LargeBlockPool();
  return *pool;
}

}  // namespace

void* allocate_large_block(std::size_t bytes) { return large_block_pool().allocate(bytes); }

void free_large_block(void* data, std::size_t bytes) noexcept {
  if (data != nullptr) large_block_pool().free(data, bytes);
}

LargeBlockRun::LargeBlockRun(LargeBlockSource* source) { large_block_pool().open_run(source); }

LargeBlockRun::~LargeBlockRun() { large_block_pool().close_run(); }

void offer_large_block(void* data, std::size_t bytes) {
  // Blocks under this size take few faults; advice would not pay for itself.
  constexpr std::size_t kSmallestOffered = std::size_t{4} << 20;
  if (data == nullptr || bytes < kSmallestOffered) return;
  large_block_pool().advise(data, bytes);
}

LargeBlockCounts large_block_counts() { return large_block_pool().counts(); }

}  // namespace quelt
