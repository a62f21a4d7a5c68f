/*
 * Replaces global new and delete to keep a running total of live heap bytes and its peak.
 * start_peak_measurement resets the peak to the current total, which peak_bytes_since later
 * subtracts: from 100 live bytes, adding 50, freeing them and adding 30 gives 50.
 */
#include "live_bytes.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_live_bytes{0};

void note_allocation(void* pointer) {
  if (pointer == nullptr) return;
  // The usable size can exceed the request; note_release subtracts the same measure, so the total
  // balances.
  const auto size = static_cast<std::int64_t>(malloc_usable_size(pointer));
  const std::int64_t now = live_bytes.fetch_add(size) + size;
  std::int64_t peak = peak_live_bytes.load();
  // A failed exchange reloads `peak`, so the loop ends once another thread has stored one at least
  // as high.
  while (now > peak && !peak_live_bytes.compare_exchange_weak(peak, now)) {
  }
}

void note_release(void* pointer) {
  if (pointer == nullptr) return;
  live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)));
}

}  // namespace

namespace quelt::bench {

std::int64_t start_peak_measurement() {
  const std::int64_t now = live_bytes.load();
  peak_live_bytes.store(now);
  return now;
}

std::int64_t peak_bytes_since(std::int64_t before) { return peak_live_bytes.load() - before; }

}  // namespace quelt::bench

void* operator new(std::size_t size) {
  // malloc(0) may return null, which would be taken for failure here.
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) throw std::bad_alloc();
  note_allocation(pointer);
  return pointer;
}
void operator delete(void* pointer) noexcept {
  // Measured before the free, while the block is still valid.
  note_release(pointer);
  std::free(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  note_release(pointer);
  std::free(pointer);
}
// The standard library's temporary buffers (stable_sort) take the nothrow
// form, which must come from the allocator the deletes above return to.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* pointer = std::malloc(size == 0 ? 1 : size);
  note_allocation(pointer);
  return pointer;
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  note_release(pointer);
  std::free(pointer);
}
