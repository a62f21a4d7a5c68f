// A diagnostic of the submission model being built at one spec path.
//
// Composition and the submission writers describe each finding with a
// "detail" text and a few further context entries before it becomes a
// Diagnostic of the core.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic_kind_fwd.h"
#include "core/json/json_value.h"

namespace quelt {

struct Diagnostic;
enum class FailureStep : std::uint8_t;
enum class FailureCode : std::uint8_t;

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
// The diagnostic with a text, JSON or Boolean entry added; a later entry
// under the same key takes the earlier one's place.
PathDiagnostic with_context_text(PathDiagnostic diagnostic, std::string_view key,
                                 std::string_view text);
PathDiagnostic with_context_value(PathDiagnostic diagnostic, std::string_view key, JsonValue value);
// Replaces the "detail" entry.
PathDiagnostic with_detail_text(PathDiagnostic diagnostic, std::string_view detail);
PathDiagnostic with_context_bool(PathDiagnostic diagnostic, std::string_view key, bool flag);

// The failure anchored at the spec path: its code and whole context are
// kept, its own spec paths, source span and operand route dropped.
PathDiagnostic path_diagnostic_from_failure(std::string_view spec_path, Diagnostic failure);

// The engine refusal of the step and code, anchored at the spec path.
PathDiagnostic failure_at_path(std::string_view spec_path, FailureStep step, FailureCode code);

// A resource limit a step exceeded, as the engine refusal with "resource",
// "limit" and, when known, "actual", anchored at the spec path.
struct ExceededLimit {
  std::string_view resource;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> actual;
};
PathDiagnostic limit_failure_at_path(std::string_view spec_path, FailureStep step, FailureCode code,
                                     const ExceededLimit& limit);

// ApplicationUnsupported {"operation"} anchored at the spec path.
PathDiagnostic unsupported_operation_at_path(std::string_view spec_path,
                                             std::string_view operation);

// Two Define publication targets that resolve to one physical file, at
// "define.targets", with the second target under "path".
PathDiagnostic define_target_diagnostic(std::string_view first, std::string_view second);

// The diagnostics in the same order: each with its one spec path and its
// context unchanged, no source span and no operand route.
std::vector<Diagnostic> path_diagnostics_to_diagnostics(std::span<const PathDiagnostic> findings);

}  // namespace quelt
