// Large blocks that a run frees and takes again.
//
// The system allocator serves a block above its mapping threshold by a
// fresh mapping and returns it to the system when it is freed, so a run that
// builds frame-sized columns stage after stage has the kernel clear every
// one of them again. The engine's frame-sized vectors take their memory
// through LargeBlockAllocator instead. While a run is open (a
// LargeBlockRun lives), a freed block stays mapped and serves a later
// request: the smallest kept range that holds it, split when it is larger,
// merged with its freed neighbours. When the last open run ends, the kept
// ranges are returned; a block freed after that (the output table a run
// handed on) is returned as it is freed. A request no kept range holds takes
// the pages of kept ranges moved side by side where the source can move
// them, so that memory the run has touched serves it rather than memory the
// system must clear (and, on a virtual machine, first fetch from its host).
//
// The memory comes from the mapping source the caller hands to the run it
// opens (core/large_block_source_port.h); while no open run has one (or the
// source refuses) a large block is plain operator new, and nothing is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace quelt {

// Mapped blocks are whole multiples of this (the system's large page), so
// that splitting a kept range never splits a large page.
inline constexpr std::size_t kLargeBlockGrain = std::size_t{2} << 20;
// Requests under this size go to operator new: the allocator recycles them.
inline constexpr std::size_t kSmallestLargeBlock = std::size_t{4} << 20;

class LargeBlockSource;

// `bytes` of memory aligned for any type; throws std::bad_alloc as operator
// new does.
void* allocate_large_block(std::size_t bytes);
// Frees a block of allocate_large_block, given the size it was asked for.
void free_large_block(void* data, std::size_t bytes) noexcept;

// While one lives, large blocks are mapped from its source (none: from the
// source of another open run, if any) and freed mapped blocks are kept for
// reuse; the last one to end returns what is kept and lets the source go.
// Runs on several threads share the source and the kept ranges. A source
// outlives every block it mapped.
class LargeBlockRun {
 public:
  explicit LargeBlockRun(LargeBlockSource* source);
  ~LargeBlockRun();
  LargeBlockRun(const LargeBlockRun&) = delete;
  LargeBlockRun& operator=(const LargeBlockRun&) = delete;
};

// Offers a block about to be filled to the paging advice of the open runs'
// source; a block under a few megabytes is not worth advice and is not
// offered, and without an open source offering is free.
void offer_large_block(void* data, std::size_t bytes);

// What the blocks did since the process started.
struct LargeBlockCounts {
  std::uint64_t mapped_bytes = 0;    // fresh memory taken from the source
  std::uint64_t reused_bytes = 0;    // requests served from kept ranges
  std::uint64_t kept_bytes = 0;      // kept now, not in use
  std::uint64_t live_bytes = 0;      // mapped and in use now
};
LargeBlockCounts large_block_counts();

// A standard allocator whose large requests are large blocks.
template <class T>
struct LargeBlockAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  LargeBlockAllocator() noexcept = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kSmallestLargeBlock) return std::allocator<T>().allocate(n);
    return static_cast<T*>(allocate_large_block(bytes));
  }
  void deallocate(T* data, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kSmallestLargeBlock) {
      std::allocator<T>().deallocate(data, n);
      return;
    }
    free_large_block(data, bytes);
  }

  template <class U>
  friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator<U>&) noexcept {
    return true;
  }
};

// `size` elements of a trivial type, left unwritten, on a large block where
// they are large: scratch that is written whole before it is read.
template <class T>
class LargeScratch {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  explicit LargeScratch(std::size_t size)
      : data_(LargeBlockAllocator<T>().allocate(size)), size_(size) {}
  ~LargeScratch() { LargeBlockAllocator<T>().deallocate(data_, size_); }
  LargeScratch(const LargeScratch&) = delete;
  LargeScratch& operator=(const LargeScratch&) = delete;

  T* data() { return data_; }
  std::size_t size() const { return size_; }

 private:
  T* data_;
  std::size_t size_;
};

// The vectors and byte stores of frame-sized data.
template <class T>
using LargeVector = std::vector<T, LargeBlockAllocator<T>>;
using LargeBytes = std::basic_string<char, std::char_traits<char>, LargeBlockAllocator<char>>;

}  // namespace quelt
