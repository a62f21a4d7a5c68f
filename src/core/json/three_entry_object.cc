/*
 * Builds the object by three inserts in argument order, copying each key and moving each value.
 * The inserts sort by key, so argument order matters only when a key repeats.
 */
#include "core/json/three_entry_object.h"

#include <string>

namespace quelt {

JsonObject json_object_from_three_entries(std::pair<std::string_view, JsonValue> first,
                                          std::pair<std::string_view, JsonValue> second,
                                          std::pair<std::string_view, JsonValue> third) {
  JsonObject object;
  insert_json_object_entry(object, std::string(first.first), std::move(first.second));
  insert_json_object_entry(object, std::string(second.first), std::move(second.second));
  insert_json_object_entry(object, std::string(third.first), std::move(third.second));
  return object;
}

}  // namespace quelt
