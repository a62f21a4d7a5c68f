/*
 * Builds diagnostics from values the caller already holds; each function fills a new object and
 * returns it by value, so appending it to a report is left to the caller.
 */
#include "core/specification/checks/engine_diagnostics.h"

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {

std::vector<Diagnostic> unsupported_operation_diagnostics(
    std::span<const UnsupportedConstruct> constructs) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(constructs.size());
  for (const UnsupportedConstruct& construct : constructs) {
    diagnostics.push_back(unsupported_operation_diagnostic(construct.construct, construct.path));
  }
  return diagnostics;
}

Diagnostic invalid_pattern_diagnostic(std::string path, std::string pattern) {
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::RegexInvalidPattern;
  // The path string is moved in directly, while the functions below take a view and let
  // new_diagnostic_at_path set up code and path.
  diagnostic.spec_paths.push_back(std::move(path));
  diagnostic.with("pattern", JsonValue::string(std::move(pattern)));
  return diagnostic;
}

Diagnostic lock_mismatch_diagnostic(std::string_view path, JsonObject context) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ProjectLockMismatch, path);
  // Assignment replaces the whole context, so the caller's object has to carry every entry the
  // diagnostic should show.
  diagnostic.context = std::move(context);
  return diagnostic;
}

Diagnostic diagnostic_at_segment(DiagnosticKind kind, std::string_view path,
                                 std::pair<std::string_view, JsonValue> first,
                                 std::pair<std::string_view, JsonValue> second) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  // Keys are copied into strings here, so the caller's views need to last only for the call.
  diagnostic.with(std::string(first.first), std::move(first.second));
  diagnostic.with(std::string(second.first), std::move(second.second));
  return diagnostic;
}

}  // namespace quelt
