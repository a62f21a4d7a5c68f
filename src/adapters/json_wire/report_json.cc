#include "adapters/json_wire/report_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/json/json_compact_walk.h"
#include "core/json/json_value.h"
#include "core/text_escape/text_escape.h"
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

}  // namespace

void write_ascii_json_string(std::string& out, std::string_view text) {
  append_quoted_text(out, text, EscapeGrammar::JsonAscii);
}

std::expected<void, UnrepresentableReportNumber> write_report_json_value(const JsonValue& value,
                                                                         std::string& out) {
  return json_compact::write_value(value, out, EscapeGrammar::JsonAscii, write_report_number);
}

void write_report_document_value(const JsonValue& value, std::string& out) {
  const auto number_or_null = [](const std::string& token, std::string& text)
      -> std::expected<void, UnrepresentableReportNumber> {
    if (!write_report_number(token, text)) text.append("null");
    return {};
  };
  (void)json_compact::write_value(value, out, EscapeGrammar::JsonAscii, number_or_null);
}

std::expected<std::string, UnrepresentableReportNumber> write_report_json_object(
    const JsonObject& object) {
  std::string out;
  if (auto written =
          json_compact::write_members(object, out, EscapeGrammar::JsonAscii, write_report_number);
      !written) {
    return std::unexpected(std::move(written).error());
  }
  return out;
}

std::expected<std::string, UnrepresentableReportNumber> write_report_json_array_text(
    std::span<const JsonValue> values) {
  std::string out;
  if (auto written =
          json_compact::write_elements(values, out, EscapeGrammar::JsonAscii, write_report_number);
      !written) {
    return std::unexpected(std::move(written).error());
  }
  return out;
}

}  // namespace quelt
