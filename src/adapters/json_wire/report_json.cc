#include "adapters/json_wire/report_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/json/json_value.h"
#include "core/value/number_text.h"
#include "core/value/utf8_code_point.h"

namespace quelt {
namespace {

void append_ascii_unicode_escape(std::string& out, std::uint32_t unit) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexDigits[(unit >> shift) & 0xF]);
}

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
  out.push_back('"');
  std::size_t position = 0;
  while (position < text.size()) {
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte >= 0x20 && byte <= 0x7E) {
      if (byte == '"' || byte == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(byte));
      ++position;
      continue;
    }
    switch (byte) {
      case '\b':
        out.append("\\b");
        ++position;
        continue;
      case '\t':
        out.append("\\t");
        ++position;
        continue;
      case '\n':
        out.append("\\n");
        ++position;
        continue;
      case '\f':
        out.append("\\f");
        ++position;
        continue;
      case '\r':
        out.append("\\r");
        ++position;
        continue;
      default:
        break;
    }
    const std::size_t start = position;
    const std::optional<std::uint32_t> code_point = next_utf8_code_point(text, position);
    if (!code_point) {
      append_ascii_unicode_escape(out, static_cast<unsigned char>(text[start]));
      continue;
    }
    if (*code_point > 0xFFFF) {
      const std::uint32_t offset = *code_point - 0x10000;
      append_ascii_unicode_escape(out, 0xD800 + (offset >> 10));
      append_ascii_unicode_escape(out, 0xDC00 + (offset & 0x3FF));
    } else {
      append_ascii_unicode_escape(out, *code_point);
    }
  }
  out.push_back('"');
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
