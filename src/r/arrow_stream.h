// An Arrow C stream handed to R as an external pointer of class
// "nanoarrow_array_stream", whose finalizer releases the stream once.
#pragma once

#include <expected>
#include <string>

#include "r/r_api.h"

struct ArrowArrayStream;

namespace quelt::r {

// Takes the stream over (the source's release is cleared); gives the
// external pointer (not protected) or "stream class".
std::expected<SEXP, std::string> export_arrow_stream_to_r(ArrowArrayStream& stream);

}  // namespace quelt::r
