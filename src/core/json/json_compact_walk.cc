// The compact text of the JSON tree, written over the one walk.
#include "core/json/json_compact_walk.h"

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace quelt {

void write_json_string(std::string_view text, std::string& out) {
  append_quoted_text(out, text, EscapeGrammar::Json);
}

void write_compact_json(const JsonValue& value, std::string& out) {
  // The number's stored text is copied as it stands, so no digits are lost to a numeric
  // conversion. This callback never refuses, and a refusal is the only failure the walk returns,
  // so its result can be dropped.
  const auto copy_number = [](const std::string& text,
                              std::string& to) -> std::expected<void, std::monostate> {
    to += text;
    return {};
  };
  (void)json_compact::write_value(value, out, EscapeGrammar::Json, copy_number);
}

std::string to_compact_json(const JsonValue& value) {
  std::string out;
  write_compact_json(value, out);
  return out;
}

}  // namespace quelt
