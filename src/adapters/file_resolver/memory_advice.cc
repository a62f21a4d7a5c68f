/*
 * Narrows a buffer to the whole 2 MiB pages inside it and passes that range to madvise, whose
 * answer is ignored.
 */
#include "adapters/file_resolver/memory_advice.h"

#include <sys/mman.h>

#include <cstdint>

namespace quelt {

void advise_huge_pages(const void* data, std::size_t bytes) noexcept {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (data == nullptr || bytes < 2 * kHugePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up, end rounds down: 4 MiB starting at address 1 MiB gives 2 MiB to 4 MiB.
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  // A refusal only leaves the buffer on small pages.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace quelt
