/*
 * Builds the text of records by joining strings: some functions turn a single value into text,
 * others put names, brackets and separators around parts that are already text. The joining
 * functions copy their parts unchanged, so a text has to be quoted before it is handed to them.
 * The diagnostic form shows the whole path, from single values through lists and optionals to one
 * named record.
 */
#include "core/diagnostic/record_text.h"

#include <vector>

#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/source_span.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/text_escape/text_escape.h"
#include "core/value/iso_date.h"
#include "core/value/owned_cell.h"

namespace quelt {

void append_quoted_record_text(std::string& out, std::string_view text) {
  append_quoted_text(out, text, EscapeGrammar::RecordText);
}

std::string quoted_record_text(std::string_view text) {
  std::string out;
  append_quoted_record_text(out, text);
  return out;
}

// The name and fields are copied as given; an empty field list gives "Name()".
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
  // Fields appear in the order the caller lists them, without sorting, so that order is part of
  // the output.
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

// Quotes each text into a vector of its own first, since list_record_text expects finished items.
// The texts a and b,c give ["a", "b,c"], where the quotes keep the inner comma apart from the
// separator.
std::string quoted_list_record_text(std::span<const std::string> texts) {
  std::vector<std::string> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) items.push_back(quoted_record_text(text));
  return list_record_text(items);
}

// The value goes between the parentheses as it is, so a text must arrive quoted to show as
// Some("x") and not as Some(x).
std::string optional_record_text(const std::optional<std::string>& text_form) {
  if (!text_form) return "None";
  return "Some(" + *text_form + ")";
}

std::string json_value_record_text(const JsonValue& value) {
  std::string out;
  append_json_debug_form(out, value, JsonDebugStyle::Record);
  return out;
}

std::string json_object_record_text(const JsonObject& object) {
  std::string out;
  append_json_debug_object(out, object, JsonDebugStyle::Record);
  return out;
}

std::string diagnostic_record_text(const Diagnostic& diagnostic) {
  // Optional parts are turned into text before the record is built, so that absence stays distinct
  // from emptiness: no route shows as None, a route without elements as Some([]).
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
  // The switch has no default label, so a compiler can warn when a new enumerator lacks a name. A
  // value outside the enumerators ends in the internal error below.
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
