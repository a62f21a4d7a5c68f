/*
 * Follows a JSON pointer through a value one step at a time, and renders what it finds as text for
 * comparison in tests.
 */
#include "support/schema_lookup.h"

#include <gtest/gtest.h>

#include <utility>
#include <variant>
#include <vector>

#include "support/layer_set.h"

namespace quelt::testing {

const JsonValue* json_at(const JsonValue& root, std::string_view pointer) {
  const JsonValue* at = &root;
  while (!pointer.empty()) {
    pointer.remove_prefix(1);  // the "/"
    // Without a further "/" find gives npos, and the minimum makes the rest of the pointer the
    // last step.
    const std::size_t end = std::min(pointer.find('/'), pointer.size());
    std::string step;
    for (std::size_t i = 0; i < end; ++i) {
      // "a~1b" becomes "a/b"; a "~" that ends the step is kept as it is.
      if (pointer[i] == '~' && i + 1 < end) {
        step += pointer[i + 1] == '1' ? '/' : '~';
        ++i;
      } else {
        step += pointer[i];
      }
    }
    pointer.remove_prefix(end);
    if (at->is_object()) {
      at = at->as_object().find(step);
    } else if (at->is_array()) {
      // The step must start with a number, or std::stoul throws; an index past the end gives null.
      const std::size_t index = std::stoul(step);
      at = index < at->as_array().size() ? &at->as_array()[index] : nullptr;
    } else {
      at = nullptr;
    }
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::string compact_at(const JsonValue& root, std::string_view pointer) {
  const JsonValue* at = json_at(root, pointer);
  return at ? to_compact_json(*at) : "<absent>";
}

std::optional<SchemaBundle> load_json_schema_fixture_bundle(std::string_view name) {
  return load_fixture_bundle_in("json_schema", name);
}

}  // namespace quelt::testing
