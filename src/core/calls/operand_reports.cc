/*
 * Builds the diagnostics for operands of the wrong kind and for option values outside their
 * vocabulary. The operand reports choose a diagnostic kind and a text for what was expected, then
 * share one helper that sets the path and fields. The closed-side functions translate between the
 * enumeration and its words, and the bound report uses those words for each side but right.
 * Nothing here decides whether an operand mismatches; the caller has already done so.
 */
#include "core/calls/operand_reports.h"

#include "core/calls/temporal_options.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {

namespace {

// Keeps path and field names alike for all operand mismatches. For call path "p", source "AGE" and
// actual "str" with "numeric" expected, the diagnostic sits at "p.source" with source "AGE",
// expected "numeric" and actual "str".
Diagnostic source_mismatch(DiagnosticKind kind, std::string_view source, std::string_view call_path,
                           std::string_view expected, std::string_view actual_word) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, std::string(call_path) + ".source");
  diagnostic.with("source", json_string_value(source))
      .with("expected", json_string_value(expected))
      .with("actual", json_string_value(actual_word));
  return diagnostic;
}

}  // namespace

Diagnostic report_temporal_operand_mismatch(const TemporalCall& call,
                                            std::string_view actual_word) {
  // The starting kind stands for date imputation and for precision of anything but a date-time;
  // the other cases overwrite it. `expected` has no such default, so a new operation needs its own
  // case or the report would carry an empty text.
  DiagnosticKind kind = DiagnosticKind::TemporalOperand;
  std::string_view expected;
  const TemporalCallOptions& options = call.options;
  switch (options.operation) {
    case TemporalOperation::ImputeDate:
      expected = "str or date";
      break;
    case TemporalOperation::ImputeDateTime:
      kind = DiagnosticKind::ImputeDatetimeInput;
      expected = "str or datetime";
      break;
    case TemporalOperation::Precision:
      // The declared type, not the operand's actual kind, selects both the diagnostic kind and the
      // accepted words.
      if (options.declared_type == TemporalType::DateTime) {
        kind = DiagnosticKind::PrecisionDatetimeInput;
        expected = "str or datetime";
      } else {
        expected = "str or date";
      }
      break;
    case TemporalOperation::ImputationFlag:
      kind = DiagnosticKind::ImputationFlagInput;
      // A time part is only found in a datetime, so a plain date is accepted for the other parts
      // alone.
      expected = options.part == ImputationPart::Time ? "datetime" : "date or datetime";
      break;
    case TemporalOperation::ToDate:
      kind = DiagnosticKind::ToDateInput;
      expected = "datetime, ISO date text, or ISO 8601 datetime text";
      break;
    case TemporalOperation::DateText:
      kind = DiagnosticKind::DateFormsInput;
      expected = "str";
      break;
  }
  return source_mismatch(kind, call.source, call.call_path, expected, actual_word);
}

Diagnostic report_numeric_operand_mismatch(std::string_view source, std::string_view call_path,
                                           std::string_view actual_word) {
  return source_mismatch(DiagnosticKind::DeclarativeRoundingInput, source, call_path, "numeric",
                         actual_word);
}

Diagnostic report_amount_operand_mismatch(std::string_view source, std::string_view call_path,
                                          std::string_view actual_word) {
  return source_mismatch(DiagnosticKind::StrDecimalInput, source, call_path, "numeric",
                         actual_word);
}

Diagnostic report_text_operand_mismatch(std::string_view source, std::string_view call_path,
                                        std::string_view actual_word) {
  return source_mismatch(DiagnosticKind::StrCaseInput, source, call_path, "str", actual_word);
}

// The path is used as given, with no suffix added, so the caller must pass the full path of the
// option. The permitted words keep the caller's order.
Diagnostic report_value_not_permitted(std::string_view spec_path, std::string_view value,
                                      std::span<const std::string_view> permitted) {
  JsonArray words;
  for (std::string_view word : permitted) words.push_back(json_string_value(word));
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::TemporalUnit, spec_path);
  diagnostic.with("value", json_string_value(value))
      .with("permitted", JsonValue::array(std::move(words)));
  return diagnostic;
}

std::string_view closed_side_word(ClosedSide closed) {
  switch (closed) {
    case ClosedSide::Right:
      return "right";
    case ClosedSide::Both:
      return "both";
    case ClosedSide::Neither:
      return "neither";
  }
  internal_error("a closed side is one of three");
}

std::optional<ClosedSide> closed_side_from_word(std::string_view word) {
  // Searching through closed_side_word keeps each spelling in one place. The match is exact, so
  // "Right" gives nothing. A new side must be added to this list as well as to the switch, or its
  // word would not be read back.
  for (ClosedSide closed : {ClosedSide::Right, ClosedSide::Both, ClosedSide::Neither}) {
    if (closed_side_word(closed) == word) return closed;
  }
  return std::nullopt;
}

std::optional<Diagnostic> report_closed_bound(std::string_view call_path, ClosedSide closed) {
  // Right is the one side accepted. Both, for example, is reported with the value "both" against
  // the required "right".
  if (closed == ClosedSide::Right) return std::nullopt;
  return temporal_bounds_diagnostic(call_path, "closed", closed_side_word(closed), "right");
}

}  // namespace quelt
