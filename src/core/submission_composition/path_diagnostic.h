// A diagnostic of the submission model being built at one spec path.
//
// Composition and the submission writers describe each finding with a
// "detail" text and a few further context entries before it becomes a
// Diagnostic of the core.
#pragma once

#include <string>
#include <string_view>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {

struct Diagnostic;

struct PathDiagnostic {
  std::string spec_path;
  DiagnosticKind kind{};
  // Starts with "detail".
  JsonObject context;
  friend bool operator==(const PathDiagnostic&, const PathDiagnostic&) = default;
};

// The diagnostic with the context {"detail": detail}.
PathDiagnostic new_path_diagnostic(DiagnosticKind kind, std::string_view spec_path,
                                   std::string_view detail);
// The diagnostic with a text or JSON entry added; a later entry under the
// same key replaces the earlier one.
PathDiagnostic with_context_text(PathDiagnostic diagnostic, std::string_view key,
                                 std::string_view text);
PathDiagnostic with_context_value(PathDiagnostic diagnostic, std::string_view key, JsonValue value);
// Replaces the "detail" entry.
PathDiagnostic with_detail_text(PathDiagnostic diagnostic, std::string_view detail);

// An engine refusal (or any diagnostic) re-anchored at the spec path: its
// kind and whole context kept, its own spec paths dropped.
PathDiagnostic path_diagnostic_from_failure(std::string_view spec_path, Diagnostic failure);

}  // namespace quelt
