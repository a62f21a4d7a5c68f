// The text form of the core's records, as the message of a broken internal
// invariant shows them: a variant without fields by its name ("Capacity"); a
// record with unnamed fields as Name(a, b); one with named fields as
// Name { a: 1, b: "x" }; optional values as None or Some(...); texts quoted;
// lists as [a, b]; a JSON object as {"key": value, ...} in key order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quelt {

class JsonObject;
class JsonValue;
struct Diagnostic;
struct SourceSpan;
enum class ColumnType : std::uint8_t;
enum class DateTextError : std::uint8_t;

// Appends the text between double quotes: a double quote and a backslash
// each after a backslash; NUL, tab, carriage return and line feed as \0, \t,
// \r and \n; any other character that is not printable as \u{hex}.
void append_quoted_record_text(std::string& out, std::string_view text);
std::string quoted_record_text(std::string_view text);

// Name(field, field …) from fields already in their text form.
std::string unnamed_record_text(std::string_view name, std::initializer_list<std::string> fields);
// Name { key: value, … } from (key, text form) pairs.
std::string named_record_text(
    std::string_view name, std::initializer_list<std::pair<std::string_view, std::string>> fields);
// [a, b, …] from items already in their text form.
std::string list_record_text(std::span<const std::string> items);
std::string quoted_list_record_text(std::span<const std::string> texts);
std::string optional_record_text(const std::optional<std::string>& text_form);
inline std::string bool_record_text(bool value) { return value ? "true" : "false"; }

std::string json_value_record_text(const JsonValue& value);
std::string json_object_record_text(const JsonObject& object);
std::string diagnostic_record_text(const Diagnostic& diagnostic);
// 'SourceSpan { start: 0, end: 4 }'.
std::string source_span_record_text(const SourceSpan& span);

// "Str", "Int", "Float", "Date", "DateTime".
std::string_view column_type_record_name(ColumnType type);
// "InvalidForm", "InvalidDate", "InvalidTime".
std::string_view date_text_error_record_name(DateTextError error);

}  // namespace quelt
