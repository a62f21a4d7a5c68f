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

#include "r/r_api.h"

namespace quelt::r {

// A vector of `length` elements, as Rf_allocVector (through r_call; not
// protected): character vectors hold R's blank string, other types are
// not initialised.
SEXP alloc_large_vector(SEXPTYPE type, R_xlen_t length);

}  // namespace quelt::r
