// R vectors of a large table's columns, allocated where filling them is
// cheap.
//
// A data frame of a million-row table is some hundred megabytes of vectors
// that are allocated and then written once, start to end. On memory R takes
// from the allocator, every 4 KiB page of them is faulted in on its first
// write, and those faults are most of the conversion's time. A vector of a
// few megabytes or more is therefore given a mapping of its own, aligned to
// large pages, advised to be backed by them and populated in one call before
// R writes its header. The vector is an ordinary R vector; R frees the
// mapping with it.
#pragma once

#include <cstddef>
#include <memory>

#include "r/r_api.h"

namespace quelt::r {

// A vector of `length` elements, as Rf_allocVector (through r_call; not
// protected): character vectors hold R's blank string, other types are
// not initialised.
SEXP alloc_large_vector(SEXPTYPE type, R_xlen_t length);

// The blocks of a run of large vectors that are made one after the other
// (the columns of a data frame), each of at most `element_bytes` bytes of
// elements: while it lives, alloc_large_vector on this thread takes them in
// order. A thread of its own maps and populates each a few vectors ahead of
// the one being filled, so that the system clears their pages while R fills
// the vectors before them. A vector that does not fit the next block, or
// comes after the last, is allocated as before; blocks not taken are given
// back when it ends. One lives at a time on a thread; a second one made
// while it lives plans nothing.
class LargeVectorsAhead {
 public:
  LargeVectorsAhead(std::size_t count, std::size_t element_bytes);
  ~LargeVectorsAhead();
  LargeVectorsAhead(const LargeVectorsAhead&) = delete;
  LargeVectorsAhead& operator=(const LargeVectorsAhead&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quelt::r
