// The host's anonymous memory, as the source of the engine's large blocks
// (core/large_blocks.h) and the advice on how to back a large buffer about to
// be filled. The caller of a run hands it in; the run's large blocks come
// from it while the run is open.
#pragma once

#include <cstddef>

namespace quelt {

class LargeBlockSource {
 public:
  virtual ~LargeBlockSource() = default;
  // `bytes` (a multiple of kLargeBlockGrain) of zeroed memory aligned to the
  // grain; null when none can be had.
  virtual void* map(std::size_t bytes) = 0;
  // Returns [data, data + bytes), a grain-aligned part of memory map gave
  // (possibly parts of neighbouring maps, joined).
  virtual void unmap(void* data, std::size_t bytes) = 0;
  // Moves the pages of [from, from + bytes) (memory map gave, not in use) to
  // [to, to + bytes) inside a block map gave, without copying or clearing
  // them; `from` is then no memory of the source's. False when the pages
  // could not be moved: `from` is as it was, and the block holding `to` may
  // have lost that part and is handed back whole, unused. Asked only where
  // moves_pages answers true.
  virtual bool move(void* from, void* to, std::size_t bytes) {
    static_cast<void>(from);
    static_cast<void>(to);
    static_cast<void>(bytes);
    return false;
  }
  // Whether move can be tried at all.
  virtual bool moves_pages() const { return false; }
  // Advice on [data, data + bytes): memory the caller owns and is about to
  // fill (a block of this source's or not). It must neither move nor free
  // the memory.
  virtual void advise(void* data, std::size_t bytes) {
    static_cast<void>(data);
    static_cast<void>(bytes);
  }
};

}  // namespace quelt
