// Where a byte of a scalar's decoded value was written in its YAML text.
//
// The reader hands out a scalar's value with its quotes, escapes,
// indentation and folded line breaks undone; a failure found at a byte of
// that value (an expression that does not parse) is placed back in the
// text by walking the scalar's source beside its value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "adapters/yaml_decode/yaml_position.h"

namespace quelt {

// The position of byte `offset` of `value`, the decoded value of the scalar
// that starts at `start` in `text` (plain, single- or double-quoted,
// literal or folded). An offset at the end of the value, or within its
// trailing blanks, is placed just after the last character written. None
// when the source does not read as the value (the text is not the one the
// value came from).
std::optional<YamlPosition> place_in_yaml_scalar(std::string_view text, const YamlPosition& start,
                                                 std::string_view value, std::uint64_t offset);

}  // namespace quelt
