/*
 * Builds the parts of a str_case call: the delimiter set, the diagnostics about delimiters, the
 * word for a mode and the call value itself. The functions share no state, and parsing only says
 * yes or no, so the caller pairs a refused text with its diagnostic.
 */
#include "core/calls/str_case_call.h"

#include "core/ast/ast_node.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {

AsciiSet default_case_delimiters() {
  AsciiSet set;
  for (char c : std::string_view("\t (-./")) set.insert(static_cast<std::uint8_t>(c));
  return set;
}

std::optional<AsciiSet> parse_case_delimiters(std::string_view text) {
  if (text.empty()) return std::nullopt;
  AsciiSet set;
  for (char c : text) {
    const auto code = static_cast<std::uint8_t>(c);
    // Any byte of a multi-byte UTF-8 character is 128 or above.
    if (code >= 128 || set.contains(code)) return std::nullopt;
    // Only codes below 128 get here, which insert relies on: code 128 would index word 2 of a
    // two-word array. For "-", code 45, bit 45 of word 0 is set; a second "-" is then found by
    // contains and refuses the whole text.
    set.insert(code);
  }
  return set;
}

Diagnostic case_delimiters_diagnostic(std::string_view call_path) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::StrCaseDelimiters,
                                                 std::string(call_path) + ".delimiters");
  diagnostic.with("expected",
                  json_string_value("a non-empty string of ASCII characters, each listed once"));
  return diagnostic;
}

Diagnostic delimiters_not_taken_diagnostic(std::string_view call_path, std::string_view to) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::StrCaseDelimitersNotTaken,
                                                 std::string(call_path) + ".delimiters");
  diagnostic.with("field", json_string_value("delimiters"))
      .with("to", json_string_value(to))
      .with("identifier", json_string_value("delimiters"));
  return diagnostic;
}

std::string_view case_mode_word(CaseMode mode) {
  switch (mode) {
    case CaseMode::Upper:
      return "upper";
    case CaseMode::Lower:
      return "lower";
    case CaseMode::Sentence:
      return "sentence";
    case CaseMode::Title:
      return "title";
    case CaseMode::Proper:
      return "proper";
  }
  // Reached only by a value that is none of the enumerators above.
  internal_error("a case mode is one of five");
}

// The delimiters are stored unchecked whatever the mode, and they take part in the equality of two
// calls.
std::optional<StrCaseCall> new_str_case_arguments(std::string_view source,
                                                  std::string_view call_path, CaseMode mode,
                                                  AsciiSet delimiters,
                                                  std::optional<OwnedCell> missing) {
  if (source.empty() || call_path.empty()) return std::nullopt;
  return StrCaseCall{mode, delimiters, std::string(source), std::string(call_path),
                     std::move(missing)};
}

}  // namespace quelt
