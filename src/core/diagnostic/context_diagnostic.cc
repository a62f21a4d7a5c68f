/*
 * Builds diagnostics by creating one for the path and then attaching the context entries in
 * argument order. The three-entry form extends the two-entry one.
 */
#include "core/diagnostic/context_diagnostic.h"

#include <string>

#include "core/json/json_value.h"

namespace quelt {

Diagnostic single_context_diagnostic(DiagnosticKind kind, std::string_view path,
                                     std::string_view key, std::string_view value) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  diagnostic.with(std::string(key), json_string_value(value));
  return diagnostic;
}

Diagnostic double_context_diagnostic(DiagnosticKind kind, std::string_view path, ContextEntry first,
                                     ContextEntry second) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  // The key is only a view, so it is copied into a string of its own; the value is moved out of
  // the by-value parameter.
  diagnostic.with(std::string(first.first), std::move(first.second));
  diagnostic.with(std::string(second.first), std::move(second.second));
  return diagnostic;
}

Diagnostic triple_context_diagnostic(DiagnosticKind kind, std::string_view path, ContextEntry first,
                                     ContextEntry second, ContextEntry third) {
  Diagnostic diagnostic =
      double_context_diagnostic(kind, path, std::move(first), std::move(second));
  // Added last, after the first two entries are in place.
  diagnostic.with(std::string(third.first), std::move(third.second));
  return diagnostic;
}

}  // namespace quelt
