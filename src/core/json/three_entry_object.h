// A JSON object from exactly three entries, the shape of many diagnostic
// contexts.
#pragma once

#include <string_view>
#include <utility>

#include "core/json/json_value.h"

namespace quelt {

// Inserts the entries in order; a later entry under a key already present
// replaces the earlier value.
JsonObject json_object_from_three_entries(std::pair<std::string_view, JsonValue> first,
                                          std::pair<std::string_view, JsonValue> second,
                                          std::pair<std::string_view, JsonValue> third);

}  // namespace quelt
