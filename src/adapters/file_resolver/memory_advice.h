// Advice to the system about large buffers that are filled once, front to
// back: backed by huge pages where the system grants them on request, a
// fresh process takes one page fault per 2 MiB instead of one per 4 KiB.
#pragma once

#include <cstddef>

namespace quelt {

// Asks for huge pages over the whole 2 MiB pages inside [data, data +
// bytes); a buffer under 4 MiB, or a system that declines, is left as it is.
// Only advice: the content and the size of the buffer do not change.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

}  // namespace quelt
