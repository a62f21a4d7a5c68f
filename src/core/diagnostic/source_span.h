// The byte range of source text that an expression node covers.
#pragma once

#include <cstdint>

namespace quelt {

// Offsets are byte offsets into a UTF-8 text; `start` <= `end`, and both
// lie on character boundaries.
struct SourceSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

}  // namespace quelt
