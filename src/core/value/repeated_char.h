// Appending a run of one character to a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelt {

// Appends `character` `count` times; appends nothing when no character is
// given. Used for the zero fill of fixed-digit numbers and for padding.
void append_repeated_char(std::string& text, std::uint64_t count, std::optional<char> character);

}  // namespace quelt
