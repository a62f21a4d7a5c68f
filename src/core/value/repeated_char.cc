/*
 * Extends the caller's string in place, so what it already holds stays in front of the run.
 */
#include "core/value/repeated_char.h"

namespace quelt {

void append_repeated_char(std::string& text, std::uint64_t count, std::optional<char> character) {
  if (!character.has_value() || count == 0) return;
  text.append(static_cast<std::size_t>(count), *character);
}

}  // namespace quelt
