// The column type names of the specification language.
#pragma once

#include <optional>
#include <string_view>

#include "core/value/value_enums.h"

namespace quelt {

// "str", "int", "float", "date" or "datetime" (exact, case-sensitive); any
// other text, "bool" and the empty text included, names no column type.
std::optional<ColumnType> parse_scalar_type_name(std::string_view text);

}  // namespace quelt
