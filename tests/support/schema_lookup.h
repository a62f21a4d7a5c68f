// Looking into derived JSON Schemas in tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"
#include "core/schema/bundle.h"

namespace quelt::testing {

// The value a JSON pointer ("/$defs/item_class/required") names, or null
// when a step is missing. "~1" in a step stands for "/", "~0" for "~".
const JsonValue* json_at(const JsonValue& root, std::string_view pointer);

// The compact text of the value a pointer names, or "<absent>".
std::string compact_at(const JsonValue& root, std::string_view pointer);

// The layers of tests/fixtures/json_schema/<name>.layers ("=== <file>" lines
// start the layers) loaded with root class "root_class"; nothing, with the
// reason as a test failure, when they do not load.
std::optional<SchemaBundle> load_json_schema_fixture_bundle(std::string_view name);

}  // namespace quelt::testing
