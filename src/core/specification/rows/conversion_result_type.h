// Whether the values a derivation yields convert to the type declared for
// the column it fills.
#pragma once

#include <optional>
#include <string_view>

#include "core/diagnostic/diagnostic.h"
#include "core/value/value_kinds.h"

namespace quelt {

enum class ColumnType : std::uint8_t;

// Nothing when the kinds are empty or share a kind with what converts to the
// type (anything to str; int and float to the numbers; date and str to
// date; datetime and str to datetime); otherwise ConversionResultType at
// `path` with "from" (the kinds) and "to" (the type's word).
std::optional<Diagnostic> check_conversion_result_type(std::string_view path, ValueKinds kinds,
                                                       ColumnType type);

}  // namespace quelt
