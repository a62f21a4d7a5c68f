#include "adapters/file_resolver/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

#include "core/large_blocks.h"

namespace quelt {

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

class AnonymousMemory final : public LargeBlockSource {
 public:
  // One large page more than asked, then the ends cut off, so that the block
  // starts on a large page.
  void* map(std::size_t bytes) override {
    const std::size_t spanned = bytes + kLargePage;
    void* const mapped =
        ::mmap(nullptr, spanned, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = (begin + kLargePage - 1) & ~(kLargePage - 1);
    if (start > begin) ::munmap(mapped, start - begin);
    const std::uintptr_t end = begin + spanned;
    if (end > start + bytes) ::munmap(reinterpret_cast<void*>(start + bytes), end - start - bytes);
    return reinterpret_cast<void*>(start);
  }

  void unmap(void* data, std::size_t bytes) override { ::munmap(data, bytes); }
};

}  // namespace

void advise_large_pages(void* data, std::size_t bytes) {
  if (data == nullptr || bytes < 2 * kLargePage) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kLargePage - 1);
  if (last <= first) return;
  // Refused advice (no such pages, an older system) changes nothing.
  static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
}

LargeBlockSource& anonymous_memory_source() {
  static AnonymousMemory* const source = new AnonymousMemory();
  return *source;
}

}  // namespace quelt
