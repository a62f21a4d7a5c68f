#include "core/diagnostic/record_text.h"

#include "core/value/utf8_code_point.h"

#include <fmt/format.h>

#include <vector>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/source_span.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/value/iso_date.h"
#include "core/value/owned_cell.h"

namespace quelt {

namespace {

// The code point starting at `position` and its length in bytes; a byte that
// starts no well-formed sequence stands for itself with length 1.
std::pair<std::uint32_t, std::size_t> next_code_point(std::string_view text, std::size_t position) {
  std::size_t next = position;
  const auto code_point = next_utf8_code_point(text, next);
  if (!code_point) return {static_cast<unsigned char>(text[position]), 1};
  return {*code_point, next - position};
}

bool printable(std::uint32_t code) {
  return !(code < 0x20 || (code >= 0x7F && code < 0xA0) || code == 0x2028 || code == 0x2029);
}

void append_json_value(std::string& out, const JsonValue& value);

void append_json_object(std::string& out, const JsonObject& object) {
  out += '{';
  bool first = true;
  for (const JsonEntry& entry : object) {
    if (!first) out += ", ";
    first = false;
    append_quoted_record_text(out, entry.key);
    out += ": ";
    append_json_value(out, entry.value);
  }
  out += '}';
}

void append_json_value(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null:
      out += "Null";
      return;
    case JsonKind::Bool:
      out += value.as_bool() ? "Bool(true)" : "Bool(false)";
      return;
    case JsonKind::Number:
      out += "Number(";
      out += value.as_number().text();
      out += ')';
      return;
    case JsonKind::String:
      out += "String(";
      append_quoted_record_text(out, value.as_string());
      out += ')';
      return;
    case JsonKind::Array: {
      out += "Array([";
      bool first = true;
      for (const JsonValue& element : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_json_value(out, element);
      }
      out += "])";
      return;
    }
    case JsonKind::Object:
      out += "Object(";
      append_json_object(out, value.as_object());
      out += ')';
      return;
  }
}

}  // namespace

void append_quoted_record_text(std::string& out, std::string_view text) {
  out += '"';
  std::size_t position = 0;
  while (position < text.size()) {
    auto [code, length] = next_code_point(text, position);
    switch (code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0:
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (printable(code) && !(length == 1 && code >= 0x80)) {
          out.append(text.substr(position, length));
        } else {
          out += fmt::format("\\u{{{:x}}}", code);
        }
    }
    position += length;
  }
  out += '"';
}

std::string quoted_record_text(std::string_view text) {
  std::string out;
  append_quoted_record_text(out, text);
  return out;
}

std::string unnamed_record_text(std::string_view name, std::initializer_list<std::string> fields) {
  std::string out(name);
  out += '(';
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) out += ", ";
    first = false;
    out += field;
  }
  out += ')';
  return out;
}

std::string named_record_text(
    std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  std::string out(name);
  out += " { ";
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += ", ";
    first = false;
    out += key;
    out += ": ";
    out += value;
  }
  out += " }";
  return out;
}

std::string list_record_text(std::span<const std::string> items) {
  std::string out = "[";
  bool first = true;
  for (const std::string& item : items) {
    if (!first) out += ", ";
    first = false;
    out += item;
  }
  out += ']';
  return out;
}

std::string quoted_list_record_text(std::span<const std::string> texts) {
  std::vector<std::string> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(quoted_record_text(text));
  return list_record_text(items);
}

std::string optional_record_text(const std::optional<std::string>& text_form) {
  if (!text_form) return "None";
  return "Some(" + *text_form + ")";
}

std::string json_value_record_text(const JsonValue& value) {
  std::string out;
  append_json_value(out, value);
  return out;
}

std::string json_object_record_text(const JsonObject& object) {
  std::string out;
  append_json_object(out, object);
  return out;
}

std::string diagnostic_record_text(const Diagnostic& diagnostic) {
  std::optional<std::string> span;
  if (diagnostic.source_span) span = source_span_record_text(*diagnostic.source_span);
  std::optional<std::string> route;
  if (diagnostic.operand_route) route = quoted_list_record_text(*diagnostic.operand_route);
  return named_record_text("Diagnostic",
                           {{"code", std::string(diagnostic_kind_name(diagnostic.code))},
                            {"spec_paths", quoted_list_record_text(diagnostic.spec_paths)},
                            {"context", json_object_record_text(diagnostic.context)},
                            {"source_span", optional_record_text(span)},
                            {"operand_route", optional_record_text(route)}});
}

std::string source_span_record_text(const SourceSpan& span) {
  return named_record_text(
      "SourceSpan", {{"start", std::to_string(span.start)}, {"end", std::to_string(span.end)}});
}

std::string_view column_type_record_name(ColumnType type) {
  switch (type) {
    case ColumnType::Str:
      return "Str";
    case ColumnType::Int:
      return "Int";
    case ColumnType::Float:
      return "Float";
    case ColumnType::Date:
      return "Date";
    case ColumnType::DateTime:
      return "DateTime";
  }
  internal_error("a column type has a record name");
}

std::string_view date_text_error_record_name(DateTextError error) {
  switch (error) {
    case DateTextError::InvalidForm:
      return "InvalidForm";
    case DateTextError::InvalidDate:
      return "InvalidDate";
    case DateTextError::InvalidTime:
      return "InvalidTime";
  }
  internal_error("a date text error has a record name");
}

}  // namespace quelt
