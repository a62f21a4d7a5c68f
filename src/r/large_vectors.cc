#include "r/large_vectors.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include <R_ext/Rallocators.h>

namespace quelt::r {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
// Smaller vectors take few faults; R's own allocation serves them.
constexpr std::size_t kSmallestMapped = std::size_t{4} << 20;
// The mapping's length is kept in front of the block handed to R; the
// block stays aligned for anything R stores in it.
constexpr std::size_t kBlockHeader = 64;

std::size_t round_up(std::size_t value, std::size_t unit) {
  return (value + unit - 1) / unit * unit;
}

void* map_block(R_allocator_t* /*allocator*/, std::size_t bytes) {
  if (bytes > SIZE_MAX / 2) return nullptr;
  const std::size_t length = round_up(bytes + kBlockHeader, kLargePage);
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
  // R copies the allocator into the block it is given.
  R_allocator_t allocator{&map_block, &unmap_block, nullptr, nullptr};
  return r_call([&] { return Rf_allocVector3(type, length, &allocator); });
}

}  // namespace quelt::r
