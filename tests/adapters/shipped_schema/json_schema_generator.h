// The generator of the stored JSON Schemas: derives the JSON Schema of a
// file type from the layer set of its document class, and writes it in the
// indented layout the stored texts use.
#pragma once

#include <string>
#include <string_view>

#include "core/json/json_value.h"

namespace quelt {

struct ShippedLayerSet;

namespace testing {

// The schema of a file type ("spec", "project", "codelists", "function")
// derived from its class's layer set.
JsonValue derive_json_schema(const ShippedLayerSet& layers, std::string_view file_type);

// Two spaces a level, one member a line, ": " after keys, a final newline.
std::string indented_json_text(const JsonValue& value);

}  // namespace testing
}  // namespace quelt
