/*
 * Turns a failed scalar conversion into a diagnostic whose kind follows from the status, and
 * renders context operands as JSON.
 */
#include "core/conversion/conversion_diagnostic.h"

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/conversion/scalar_conversion.h"
#include "core/conversion/value_json.h"

namespace quelt {

namespace {

DiagnosticKind conversion_kind(ConversionStatus status) {
  switch (status) {
    case ConversionStatus::Unconvertible:
      return DiagnosticKind::ConversionInput;
    case ConversionStatus::OutOfRange:
      return DiagnosticKind::ConversionInteger;
    case ConversionStatus::InvalidDateText:
      return DiagnosticKind::ConversionTemporal;
    // Leaves the switch for the internal error, since a success has no diagnostic kind.
    case ConversionStatus::Converted:
      break;
  }
  internal_error("failed conversion");
}

}  // namespace

// The kind is worked out first, so a converted result stops before its value is read. The text
// "abc" refused for an Int column gives ConversionInput with the value "abc".
Diagnostic new_conversion_context(const ScalarConversion& conversion, std::string_view path) {
  Diagnostic diagnostic = new_diagnostic_at_path(conversion_kind(conversion.status), path);
  diagnostic.with("from", JsonValue::string(std::string(value_kind_word(conversion.source_kind))))
      .with("to", JsonValue::string(std::string(column_type_word(conversion.target))))
      .with("value", conversion.offending_value());
  return diagnostic;
}

JsonValue text_or_value_to_json(const TextOrValue& operand) {
  // A text operand stays a string even when it looks like a number: "12" is not turned into 12.
  if (const auto* text = std::get_if<std::string>(&operand)) return JsonValue::string(*text);
  return value_to_json(std::get<OwnedCell>(operand));
}

}  // namespace quelt
