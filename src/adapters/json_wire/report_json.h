// The report form of JSON text: compact, pure ASCII, and with every decimal
// fraction or exponent rewritten as the shortest positional text of its
// double. Integer tokens keep every digit. The kept report documents (a
// run's and a project run's) and record lines write their texts in this
// form; the engine's other documents use the exact form (write_json_value),
// whose strings keep their UTF-8 bytes.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quelt {

class JsonObject;
class JsonValue;

// A number token with a fraction or an exponent whose value is not a
// finite double, such as 1e400.
struct UnrepresentableReportNumber {
  std::string token;
  friend bool operator==(const UnrepresentableReportNumber&,
                         const UnrepresentableReportNumber&) = default;
};

// Appends the text as a JSON string of ASCII bytes only: \b \t \n \f \r,
// \" and \\ escaped; 0x20..0x7E as they are; every other character as \u
// and four lower-case hex digits of its UTF-16 code units. A byte that is
// not part of a UTF-8 character is escaped as that byte's own value.
void write_ascii_json_string(std::string& out, std::string_view text);

// Appends the report form of the value; on failure `out` holds a partial
// text, which the caller drops.
std::expected<void, UnrepresentableReportNumber> write_report_json_value(const JsonValue& value,
                                                                         std::string& out);
// The report form as a kept report document writes its values: a fraction
// that is no finite double is written as null, so that one number never
// refuses the whole report.
void write_report_document_value(const JsonValue& value, std::string& out);
std::expected<std::string, UnrepresentableReportNumber> write_report_json_object(
    const JsonObject& object);
std::expected<std::string, UnrepresentableReportNumber> write_report_json_array_text(
    std::span<const JsonValue> values);

}  // namespace quelt
