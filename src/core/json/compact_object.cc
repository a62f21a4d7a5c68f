/*
 * Writes the braces, commas and colons itself and passes each key and value to the JSON writers,
 * appending to what `out` already holds.
 */
#include "core/json/compact_object.h"

#include "core/json/json_value.h"

namespace quelt {

void write_compact_json_object(const JsonObject& object, std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const JsonEntry& entry : object) {
    if (!first) out.push_back(',');
    first = false;
    write_json_string(entry.key, out);
    out.push_back(':');
    write_compact_json(entry.value, out);
  }
  out.push_back('}');
}

}  // namespace quelt
