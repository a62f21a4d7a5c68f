/*
 * Validates a cut declaration before building its record, so a CutCall made here has matching
 * labels and finite, strictly ascending breaks.
 */
#include "core/calls/cut_call.h"

#include <cmath>
#include <limits>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {

std::vector<std::string_view> cut_requirement_violations(std::span<const double> breaks,
                                                         std::size_t label_count) {
  std::vector<std::string_view> violated;
  // Two breaks make three intervals and so need three labels; no breaks need one. The guard keeps
  // the addition from wrapping to zero.
  const std::size_t wanted_labels =
      breaks.size() == std::numeric_limits<std::size_t>::max() ? breaks.size() : breaks.size() + 1;
  if (label_count != wanted_labels) violated.push_back("one label more than breaks");
  for (double value : breaks) {
    if (!std::isfinite(value)) {
      violated.push_back("finite numeric breaks");
      // Stops at the first hit so that a requirement is listed once, however many breaks violate
      // it.
      break;
    }
  }
  // Writing index + 1 on the left keeps an empty list from wrapping. Equal neighbours count as a
  // violation too: 10, 10 would enclose an empty interval.
  for (std::size_t index = 0; index + 1 < breaks.size(); ++index) {
    // A NaN compares false both ways, so it never breaks the order here.
    if (breaks[index] >= breaks[index + 1]) {
      violated.push_back("ascending breaks");
      break;
    }
  }
  return violated;
}

Diagnostic cut_declaration_diagnostic(std::string_view call_path, std::string_view requirement) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::CutDeclaration, call_path);
  diagnostic.with("operation", json_string_value("cut"))
      .with("expected", json_string_value(requirement));
  return diagnostic;
}

std::variant<CutCall, CutRefusal> build_cut_call(std::string_view source,
                                                 std::string_view call_path,
                                                 std::vector<double> breaks,
                                                 std::vector<std::string> labels, bool closed_right,
                                                 std::optional<OwnedCell> missing) {
  if (source.empty() || call_path.empty()) return CutRefusal{};
  const std::vector<std::string_view> violated = cut_requirement_violations(breaks, labels.size());
  // Only the first violation is reported. Breaks 20, 10 with two labels fail on the label count,
  // and the order shows up once that is corrected.
  if (!violated.empty()) return CutRefusal{cut_declaration_diagnostic(call_path, violated.front())};
  return CutCall{std::string(source), std::string(call_path), std::move(breaks),
                 std::move(labels),   closed_right,           std::move(missing)};
}

}  // namespace quelt
