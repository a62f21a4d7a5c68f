// The one walk of a JSON value into compact text: no spaces, array elements
// and object members in their order, strings quoted in one escape grammar.
// What writers differ in is how a number's text is spelled: `write_number`
// (std::expected<void, E>(const std::string& text, std::string& out))
// appends it or refuses it, and the first refusal ends the walk and is
// returned.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <type_traits>

#include "core/json/json_value.h"
#include "core/text_escape/text_escape.h"

namespace quelt::json_compact {

template <class WriteNumber>
using WalkResult = std::invoke_result_t<const WriteNumber&, const std::string&, std::string&>;

template <class WriteNumber>
WalkResult<WriteNumber> write_value(const JsonValue& value, std::string& out, EscapeGrammar strings,
                                    const WriteNumber& write_number);

template <class WriteNumber>
WalkResult<WriteNumber> write_elements(std::span<const JsonValue> elements, std::string& out,
                                       EscapeGrammar strings, const WriteNumber& write_number) {
  out.push_back('[');
  bool first = true;
  for (const JsonValue& element : elements) {
    if (!first) out.push_back(',');
    first = false;
    if (auto written = write_value(element, out, strings, write_number); !written) return written;
  }
  out.push_back(']');
  return {};
}

template <class WriteNumber>
WalkResult<WriteNumber> write_members(const JsonObject& object, std::string& out,
                                      EscapeGrammar strings, const WriteNumber& write_number) {
  out.push_back('{');
  bool first = true;
  for (const JsonEntry& entry : object.entries()) {
    if (!first) out.push_back(',');
    first = false;
    append_quoted_text(out, entry.key, strings);
    out.push_back(':');
    if (auto written = write_value(entry.value, out, strings, write_number); !written) {
      return written;
    }
  }
  out.push_back('}');
  return {};
}

template <class WriteNumber>
WalkResult<WriteNumber> write_value(const JsonValue& value, std::string& out, EscapeGrammar strings,
                                    const WriteNumber& write_number) {
  switch (value.kind()) {
    case JsonKind::Null:
      out.append("null");
      return {};
    case JsonKind::Bool:
      out.append(value.as_bool() ? "true" : "false");
      return {};
    case JsonKind::Number:
      return write_number(value.as_number().text(), out);
    case JsonKind::String:
      append_quoted_text(out, value.as_string(), strings);
      return {};
    case JsonKind::Array:
      return write_elements(value.as_array(), out, strings, write_number);
    case JsonKind::Object:
      return write_members(value.as_object(), out, strings, write_number);
  }
  return {};
}

}  // namespace quelt::json_compact
