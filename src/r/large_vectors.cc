#include "r/large_vectors.h"

#include <sys/mman.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <R_ext/Rallocators.h>

namespace quelt::r {

// The blocks made ahead, the next to hand out, and the thread that makes
// them; the thread stays at most kAhead blocks past the next one.
struct LargeVectorsAhead::State {
  static constexpr std::size_t kAhead = 2;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<void*> blocks;  // null until made, or when making it failed
  std::size_t length = 0;     // of each block's mapping
  std::size_t made = 0;
  std::size_t taken = 0;
  bool stop = false;
  std::thread maker;

  void make_blocks();
  // The next block when `bytes` fit it; null otherwise.
  void* take(std::size_t bytes);
};

namespace {

thread_local LargeVectorsAhead::State* t_ahead = nullptr;

constexpr std::size_t kLargePage = std::size_t{2} << 20;
// Smaller vectors take few faults; R's own allocation serves them.
constexpr std::size_t kSmallestMapped = std::size_t{4} << 20;
// The mapping's length is kept in front of the block handed to R; the
// block stays aligned for anything R stores in it.
constexpr std::size_t kBlockHeader = 64;

std::size_t round_up(std::size_t value, std::size_t unit) {
  return (value + unit - 1) / unit * unit;
}

// A populated mapping of `length` bytes (a multiple of the large page)
// aligned to large pages, its length written in front; null when none.
void* map_aligned(std::size_t length) {
  // One large page more than needed, so that an aligned run of `length`
  // bytes lies inside; the rest is given back at once.
  void* mapped = ::mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = round_up(start, kLargePage);
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::uintptr_t tail = start + length + kLargePage - (aligned + length);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  auto* block = reinterpret_cast<void*>(aligned);
  // Both are advice: without large pages, or on an older system, the block
  // is faulted in page by page as R's own memory would be.
  static_cast<void>(::madvise(block, length, MADV_HUGEPAGE));
  static_cast<void>(::madvise(block, length, MADV_POPULATE_WRITE));
  *static_cast<std::size_t*>(block) = length;
  return block;
}

void* map_block(R_allocator_t* allocator, std::size_t bytes) {
  if (bytes > SIZE_MAX / 2) return nullptr;
  void* block = nullptr;
  if (allocator->data != nullptr) {
    block = static_cast<LargeVectorsAhead::State*>(allocator->data)->take(bytes);
  }
  if (block == nullptr) block = map_aligned(round_up(bytes + kBlockHeader, kLargePage));
  if (block == nullptr) return nullptr;
  return static_cast<std::byte*>(block) + kBlockHeader;
}

void unmap_block(R_allocator_t* /*allocator*/, void* data) {
  void* block = static_cast<std::byte*>(data) - kBlockHeader;
  ::munmap(block, *static_cast<const std::size_t*>(block));
}

std::size_t element_bytes(SEXPTYPE type) {
  switch (type) {
    case REALSXP:
      return sizeof(double);
    case INTSXP:
    case LGLSXP:
      return sizeof(int);
    case STRSXP:
    case VECSXP:
      return sizeof(SEXP);
    default:
      return 0;
  }
}

}  // namespace

SEXP alloc_large_vector(SEXPTYPE type, R_xlen_t length) {
  const std::size_t width = element_bytes(type);
  if (width == 0 || length <= 0 ||
      static_cast<std::size_t>(length) < kSmallestMapped / width) {
    return alloc_vector(type, length);
  }
  // R copies the allocator into the block it is given; the blocks made
  // ahead are asked for only while R allocates.
  R_allocator_t allocator{&map_block, &unmap_block, nullptr, t_ahead};
  return r_call([&] { return Rf_allocVector3(type, length, &allocator); });
}

void LargeVectorsAhead::State::make_blocks() {
  for (std::size_t index = 0; index < blocks.size(); ++index) {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stop || index < taken + kAhead; });
      if (stop) return;
    }
    void* block = map_aligned(length);
    {
      const std::lock_guard lock(mutex);
      blocks[index] = block;
      made = index + 1;
    }
    changed.notify_all();
  }
}

void* LargeVectorsAhead::State::take(std::size_t bytes) {
  std::unique_lock lock(mutex);
  if (taken >= blocks.size() || bytes > length - kBlockHeader) return nullptr;
  changed.wait(lock, [&] { return made > taken; });
  void* block = blocks[taken];
  blocks[taken] = nullptr;
  ++taken;
  lock.unlock();
  changed.notify_all();
  return block;
}

LargeVectorsAhead::LargeVectorsAhead(std::size_t count, std::size_t element_bytes) {
  // Vectors R's own allocation serves, or no room to plan, need no blocks.
  if (t_ahead != nullptr || count == 0 || element_bytes < kSmallestMapped ||
      element_bytes > SIZE_MAX / 4) {
    return;
  }
  auto state = std::make_unique<State>();
  // Room for R's header and its copy of the allocator beside the elements.
  state->length = round_up(element_bytes + 4096 + kBlockHeader, kLargePage);
  state->blocks.assign(count, nullptr);
  try {
    state->maker = std::thread([raw = state.get()] { raw->make_blocks(); });
  } catch (const std::system_error&) {
    // Without a thread every vector is allocated as before.
    return;
  }
  state_ = std::move(state);
  t_ahead = state_.get();
}

LargeVectorsAhead::~LargeVectorsAhead() {
  if (!state_) return;
  t_ahead = nullptr;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->changed.notify_all();
  state_->maker.join();
  for (void* block : state_->blocks) {
    if (block != nullptr) ::munmap(block, *static_cast<const std::size_t*>(block));
  }
}

}  // namespace quelt::r
