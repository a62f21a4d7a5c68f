#include "adapters/json_wire/report_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/json/json_value.h"
#include "core/text/text_escape.h"
#include "core/value/number_text.h"

namespace quelt {
namespace {

std::expected<void, UnrepresentableReportNumber> write_report_number(const std::string& token,
                                                                     std::string& out) {
  if (token.find_first_of(".eE") == std::string::npos) {
    out.append(token);
    return {};
  }
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) {
    return std::unexpected(UnrepresentableReportNumber{token});
  }
  append_float_shortest(value, out);
  return {};
}

std::expected<void, UnrepresentableReportNumber> write_report_object(const JsonObject& object,
                                                                     std::string& out) {
  out.push_back('{');
  bool first = true;
  for (const JsonEntry& entry : object.entries()) {
    if (!first) out.push_back(',');
    first = false;
    write_ascii_json_string(out, entry.key);
    out.push_back(':');
    if (auto written = write_report_json_value(entry.value, out); !written) return written;
  }
  out.push_back('}');
  return {};
}

}  // namespace

void write_ascii_json_string(std::string& out, std::string_view text) {
  append_quoted_text(out, text, EscapeGrammar::JsonAscii);
}

std::expected<void, UnrepresentableReportNumber> write_report_json_value(const JsonValue& value,
                                                                         std::string& out) {
  switch (value.kind()) {
    case JsonKind::Null:
      out.append("null");
      return {};
    case JsonKind::Bool:
      out.append(value.as_bool() ? "true" : "false");
      return {};
    case JsonKind::Number:
      return write_report_number(value.as_number().text(), out);
    case JsonKind::String:
      write_ascii_json_string(out, value.as_string());
      return {};
    case JsonKind::Array: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& element : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        if (auto written = write_report_json_value(element, out); !written) return written;
      }
      out.push_back(']');
      return {};
    }
    case JsonKind::Object:
      return write_report_object(value.as_object(), out);
  }
  return {};
}

std::expected<std::string, UnrepresentableReportNumber> write_report_json_object(
    const JsonObject& object) {
  std::string out;
  if (auto written = write_report_object(object, out); !written) {
    return std::unexpected(std::move(written).error());
  }
  return out;
}

std::expected<std::string, UnrepresentableReportNumber> write_report_json_array_text(
    std::span<const JsonValue> values) {
  std::string out = "[";
  bool first = true;
  for (const JsonValue& element : values) {
    if (!first) out.push_back(',');
    first = false;
    if (auto written = write_report_json_value(element, out); !written) {
      return std::unexpected(std::move(written).error());
    }
  }
  out.push_back(']');
  return out;
}

}  // namespace quelt
