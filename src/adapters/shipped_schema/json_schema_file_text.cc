/*
 * Writes a JSON tree as indented text by recursion, appending to one string and leaving scalars
 * and empty containers to the compact writer.
 */
#include "adapters/shipped_schema/json_schema_file_text.h"

#include <cstddef>

#include "core/json/json_value.h"

namespace quelt {
namespace {

void indent(std::size_t level, std::string& out) { out.append(2 * level, ' '); }

// The caller has already indented the line on which the value starts, so the level serves only the
// members and the closing bracket. At level 1 the members start after four spaces and the bracket
// after two.
void write_indented(const JsonValue& value, std::size_t level, std::string& out) {
  if (value.is_array() && !value.as_array().empty()) {
    out += "[\n";
    const JsonArray& items = value.as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      indent(level + 1, out);
      write_indented(items[i], level + 1, out);
      out += i + 1 < items.size() ? ",\n" : "\n";
    }
    indent(level, out);
    out += ']';
    return;
  }
  if (value.is_object() && !value.as_object().empty()) {
    out += "{\n";
    const JsonObject& members = value.as_object();
    std::size_t written = 0;
    for (const JsonEntry& member : members) {
      indent(level + 1, out);
      write_json_string(member.key, out);
      out += ": ";
      write_indented(member.value, level + 1, out);
      out += ++written < members.size() ? ",\n" : "\n";
    }
    indent(level, out);
    out += '}';
    return;
  }
  write_compact_json(value, out);
}

}  // namespace

std::string write_json_schema_file_text(const JsonValue& schema) {
  std::string out;
  write_indented(schema, 0, out);
  out += '\n';
  return out;
}

}  // namespace quelt
