#pragma once

#include <cstddef>

namespace quelt {

class LargeBlockSource;

// Asks the system to back the whole 2 MiB pages inside a large buffer that is
// about to be filled with large pages, so that filling it takes one page
// fault per 2 MiB rather than one per 4 KiB. Only advice: a buffer under two
// such pages is left alone, and where the system has no such pages nothing
// changes. The pages are also faulted in on a thread of their own, ahead
// of the caller's filling and without writing to them. The buffer stays the
// caller's, allocated and freed as before.
void advise_large_pages(void* data, std::size_t bytes);

// Asks the system to back every small page inside a buffer that is about to
// be written whole at once, so that filling it takes no page fault per page.
// Only advice, for buffers sized to what they will hold: a buffer under a
// megabyte is left alone, and a system without the request changes nothing.
void prefault_for_filling(void* data, std::size_t bytes);

// The process's anonymous private mappings, aligned to 2 MiB, as the source of
// the engine's large blocks, with advise_large_pages as its advice. It lives
// as long as the process. A range handed back is unmapped on a thread of the
// source's own, so that letting a run's memory go does not wait for the
// kernel to clear it; the next block mapped waits for the ranges handed back
// before it, so the process never holds both.
LargeBlockSource& anonymous_memory_source();

// Waits until every range handed back to the source is unmapped.
void wait_for_released_memory();

}  // namespace quelt
