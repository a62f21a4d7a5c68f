// How much of an outside text (an argument, a value read from a file) a
// message quotes: enough to recognise it, never so much that a huge text
// makes a huge message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quelt {

inline constexpr std::size_t kExcerptBytes = 256;
// A list is quoted item by item, each item as an excerpt, and only whole
// items: past this many bytes the rest are counted, not quoted.
inline constexpr std::size_t kExcerptListBytes = 65536;

// The text itself when it holds at most `limit` bytes; otherwise its first
// bytes up to `limit` (never splitting a UTF-8 character), then
// "... (N bytes)" with the full length.
std::string excerpt_text(std::string_view text, std::size_t limit = kExcerptBytes);
void append_excerpt(std::string& out, std::string_view text,
                        std::size_t limit = kExcerptBytes);

}  // namespace quelt
