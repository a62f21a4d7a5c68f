/*
 * Turns the declared texts of a str_decimal call into a checked call, a list of range violations
 * or a malformed result. Malformed texts win over range violations, and the call is filled in only
 * when neither was found.
 */
#include "core/calls/str_decimal_call.h"

#include "core/diagnostic/diagnostic_kind.h"

namespace quelt {

Diagnostic str_decimal_declaration_diagnostic(std::string_view call_path, std::string_view option,
                                              std::string_view expected, std::string_view literal) {
  Diagnostic diagnostic = new_diagnostic_at_path(
      DiagnosticKind::StrDecimalDeclaration, std::string(call_path) + "." + std::string(option));
  diagnostic.with("expected", json_string_value(expected));
  // A text that does not parse as a number is reported with a null "actual" instead of being
  // dropped.
  std::optional<Number> number = Number::parse(literal);
  diagnostic.with("actual",
                  number.has_value() ? JsonValue::number(*std::move(number)) : JsonValue::null());
  return diagnostic;
}

StrDecimalBuild build_str_decimal_call(std::string_view source, std::string_view call_path,
                                       std::string_view decimals,
                                       std::optional<std::string_view> width,
                                       std::optional<OwnedCell> missing) {
  if (source.empty() || call_path.empty()) return StrDecimalMalformed{};
  const std::optional<CanonicalInteger> decimal_count = read_canonical_integer(decimals);
  if (!decimal_count.has_value()) return StrDecimalMalformed{};
  std::vector<Diagnostic> diagnostics;
  if (decimal_count->sign == IntegerSign::Negative) {
    diagnostics.push_back(str_decimal_declaration_diagnostic(call_path, "decimals",
                                                             "a non-negative integer", decimals));
  }
  std::optional<CanonicalInteger> width_count;
  if (width.has_value()) {
    width_count = read_canonical_integer(*width);
    // Gives up a decimals violation already collected: decimals "-1" with a width that is no
    // canonical integer ends as malformed, without diagnostics.
    if (!width_count.has_value()) return StrDecimalMalformed{};
    // Compared with Positive, not Negative, so that a width of 0 is reported too, while 0 decimals
    // pass.
    if (width_count->sign != IntegerSign::Positive) {
      diagnostics.push_back(
          str_decimal_declaration_diagnostic(call_path, "width", "a positive integer", *width));
    }
  }
  // Waits until both options are tested: decimals "-1" and width "0" give two diagnostics in that
  // order.
  if (!diagnostics.empty()) return diagnostics;

  StrDecimalCall call;
  call.decimals = decimal_count->magnitude;
  if (width.has_value()) {
    // The width is known to be positive here, yet the padding check can still refuse, and that
    // counts as malformed.
    auto padding = check_pad_width_text(source, call_path, *width);
    if (!padding.has_value()) return StrDecimalMalformed{};
    call.padding = *std::move(padding);
    call.width = width_count->magnitude;
  }
  call.source = std::string(source);
  call.call_path = std::string(call_path);
  call.missing = std::move(missing);
  return call;
}

}  // namespace quelt
