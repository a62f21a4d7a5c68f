/*
 * Builds findings tied to one spec path and finally turns them into core diagnostics. A finding
 * starts either from a kind and a detail text or from an existing failure whose code and context
 * are taken over. The with_ functions then take a finding by value, add one context entry and
 * return it, so calls can be nested or chained. The last function converts a whole list.
 */
#include "core/submission_composition/path_diagnostic.h"

#include <utility>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/specification/binding_diagnostics.h"

namespace quelt {

PathDiagnostic new_path_diagnostic(DiagnosticKind kind, std::string_view spec_path,
                                   std::string_view detail) {
  PathDiagnostic diagnostic{std::string(spec_path), kind, {}};
  diagnostic.context.insert("detail", JsonValue::string(std::string(detail)));
  return diagnostic;
}

PathDiagnostic with_context_text(PathDiagnostic diagnostic, std::string_view key,
                                 std::string_view text) {
  diagnostic.context.insert(std::string(key), JsonValue::string(std::string(text)));
  return diagnostic;
}

PathDiagnostic with_context_value(PathDiagnostic diagnostic, std::string_view key,
                                  JsonValue value) {
  diagnostic.context.insert(std::string(key), std::move(value));
  return diagnostic;
}

PathDiagnostic with_detail_text(PathDiagnostic diagnostic, std::string_view detail) {
  return with_context_text(std::move(diagnostic), "detail", detail);
}

PathDiagnostic with_context_bool(PathDiagnostic diagnostic, std::string_view key, bool flag) {
  diagnostic.context.insert(std::string(key), JsonValue::boolean(flag));
  return diagnostic;
}

// The failure is taken by value, so its context can be moved out instead of copied. What is not
// named here ends with the parameter.
PathDiagnostic path_diagnostic_from_failure(std::string_view spec_path, Diagnostic failure) {
  return PathDiagnostic{std::string(spec_path), failure.code, std::move(failure.context)};
}

PathDiagnostic failure_at_path(std::string_view spec_path, FailureStep step, FailureCode code) {
  return path_diagnostic_from_failure(spec_path, new_failure_diagnostic(step, code));
}

PathDiagnostic limit_failure_at_path(std::string_view spec_path, FailureStep step, FailureCode code,
                                     const ExceededLimit& limit) {
  return path_diagnostic_from_failure(
      spec_path,
      new_limit_failure_diagnostic(step, code, limit.resource, limit.limit, limit.actual, {}));
}

PathDiagnostic unsupported_operation_at_path(std::string_view spec_path,
                                             std::string_view operation) {
  return path_diagnostic_from_failure(spec_path,
                                      unsupported_operation_diagnostic(operation, std::nullopt));
}

PathDiagnostic define_target_diagnostic(std::string_view first, std::string_view second) {
  std::string detail;
  // The fixed text takes 42 bytes, 5 for " and " and 37 for the rest, so the 48 spare bytes hold
  // it without a second allocation. Longer wording should raise the number.
  detail.reserve(first.size() + second.size() + 48);
  detail.append(first).append(" and ").append(second).append(
      " name one physical publication target");
  return with_context_text(
      new_path_diagnostic(DiagnosticKind::DefineTransportCollision, "define.targets", detail),
      "path", second);
}

std::vector<Diagnostic> path_diagnostics_to_diagnostics(std::span<const PathDiagnostic> findings) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(findings.size());
  for (const PathDiagnostic& finding : findings) {
    // Path and context are copied because the span is const, so the caller's findings stay usable
    // afterwards.
    diagnostics.push_back(
        Diagnostic{finding.kind, {finding.spec_path}, finding.context, std::nullopt, std::nullopt});
  }
  return diagnostics;
}

}  // namespace quelt
