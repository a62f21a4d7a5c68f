// The largest text one value may hold, and room reserved for a text whose
// length was worked out from a document, a cell or a caller's argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelt {

// The largest text one cell can receive from a text function: the largest
// string that R, Arrow's 32-bit offsets and Parquet byte arrays hold. A
// result longer than this is refused before anything is allocated, so a
// width or a length written in a document cannot exhaust memory.
inline constexpr std::uint64_t kMaxTextValueBytes = 2'147'483'647;

// An empty string with exactly `length` bytes reserved; none when the length
// is beyond kMaxTextValueBytes or the memory cannot be obtained.
std::optional<std::string> reserve_text_capacity(std::uint64_t length);

}  // namespace quelt
