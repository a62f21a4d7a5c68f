// Large buffers offered to the host's paging advice.
//
// A column of a large frame is built in one block of memory that is filled
// once from start to end. The host may back such a block with large pages,
// so that filling it takes one page fault per large page rather than one per
// small page. The engine offers the blocks it is about to fill
// (offer_large_block); the large-block source of the open run gives the
// advice.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "core/large_blocks.h"

namespace quelt {

// Reserves room for `count` elements and offers the room.
template <class T, class Allocator>
void reserve_offered(std::vector<T, Allocator>& values, std::size_t count) {
  if (count <= values.capacity()) return;
  values.reserve(count);
  offer_large_block(values.data(), values.capacity() * sizeof(T));
}

// Reserves room for `count` elements of a table that is read at random (a
// hash table's slots, records found through it). Past one large page the
// room is rounded up to whole large pages, at least two, and offered: its
// reads then need a few translation entries rather than one per 4 KiB, at
// the price of less than one large page more than the table. Meant for the
// engine's large-block vectors, whose room past the threshold is a block of
// its own aligned to the large page.
template <class T, class Allocator>
void reserve_probed(std::vector<T, Allocator>& values, std::size_t count) {
  constexpr std::size_t kPage = kLargeBlockGrain;
  if (count > (static_cast<std::size_t>(-1) - 2 * kPage) / sizeof(T)) return;
  std::size_t bytes = count * sizeof(T);
  if (bytes > kPage) bytes = std::max(2 * kPage, (bytes + kPage - 1) / kPage * kPage);
  reserve_offered(values, bytes / sizeof(T));
}

template <class Allocator>
void reserve_offered(std::basic_string<char, std::char_traits<char>, Allocator>& bytes,
                     std::size_t count) {
  if (count <= bytes.capacity()) return;
  bytes.reserve(count);
  offer_large_block(bytes.data(), bytes.capacity());
}

}  // namespace quelt
