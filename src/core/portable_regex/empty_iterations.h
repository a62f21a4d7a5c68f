// Repetitions whose body can match the empty text. A pattern repeats such a
// body under the rule that an iteration beyond the required ones never
// matches empty: the path that would end it empty is abandoned and the next
// path of the body is tried. The engine follows the same preference order
// otherwise, but lets an iteration match empty. So each such repetition is
// handed to the engine as its required iterations followed by a repetition
// of the body's non-empty paths alone, in their order, for the optional ones.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/portable_regex/portable_regex_error.h"

namespace quelt {

// The text handed to the engine and, for each of its capture groups in the
// order of their opening parentheses, the pattern's group it stands for. A
// rewritten repetition writes a group more than once, or not at all when
// it can only take part in an empty iteration.
struct EnginePattern {
  std::string text;
  std::vector<std::uint64_t> pattern_groups;
};

// Rewrites the engine text of a pattern (as the parser writes it, with
// counts the engine takes) so that no optional iteration of a repetition
// matches empty. A text with no repetition of a body that can match empty
// comes back unchanged. A rewritten text more than 65,536 bytes longer than
// the given one is refused as the compiled-size limit.
std::expected<EnginePattern, PortableRegexError> exclude_empty_iterations(
    std::string_view engine_text);

}  // namespace quelt
