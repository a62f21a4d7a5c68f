/*
 * Turns verification findings into diagnostics and appends them to the ones already held. An item
 * that borrows a finished diagnostic is copied; a compiled item is first tried as a declaration
 * fault and otherwise becomes an engine refusal. Each item therefore yields exactly one
 * diagnostic.
 */
#include "core/specification/diagnostics/verification_findings.h"

#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {

namespace {

// Both bounds are inclusive. Each code in the range must have a diagnostic kind, or the check
// below fails, so widening the range needs matching kinds.
constexpr std::uint16_t kFirstVerificationCause = 424;
constexpr std::uint16_t kLastVerificationCause = 432;

}  // namespace

std::optional<Diagnostic> verification_declaration_diagnostic(std::uint16_t code,
                                                              std::string spec_path,
                                                              std::string reason) {
  // Tested before the lookup, so that 423 or 433 gives none even if it has a kind of its own.
  if (code < kFirstVerificationCause || code > kLastVerificationCause) return std::nullopt;
  const std::optional<DiagnosticKind> kind = diagnostic_kind_from_code(code);
  QUELT_CHECK(kind.has_value(), "a registered verification cause is catalogued");
  Diagnostic diagnostic;
  diagnostic.code = *kind;
  diagnostic.spec_paths.push_back(std::move(spec_path));
  diagnostic.with("reason", JsonValue::string(std::move(reason)));
  return diagnostic;
}

Diagnostic finding_diagnostic(const VerificationFindingItem& item) {
  if (const auto* held = std::get_if<const Diagnostic*>(&item)) {
    // The pointer is borrowed and has to be valid during this call; the returned copy no longer
    // depends on it.
    QUELT_CHECK(*held != nullptr, "a held verification diagnostic is present");
    return **held;
  }
  const auto& compiled = std::get<CompiledVerificationFinding>(item);
  if (std::optional<Diagnostic> diagnostic =
          verification_declaration_diagnostic(compiled.code, compiled.spec_path, compiled.reason)) {
    return *std::move(diagnostic);
  }
  // Path and reason are still intact here, because the attempt above received copies of them.
  Diagnostic refusal = new_failure_diagnostic(FailureStep::Build, FailureCode::ResultProjection);
  refusal.spec_paths.push_back(compiled.spec_path);
  refusal.with("finding_code", JsonValue::integer(compiled.code))
      .with("reason", json_string_value(compiled.reason));
  return refusal;
}

std::vector<Diagnostic> specification_finding_diagnostics(
    std::span<const Diagnostic> held, std::span<const VerificationFindingItem> items) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(held.size() + items.size());
  // Held diagnostics come first: with two held, the first item's diagnostic is element 2.
  for (const Diagnostic& diagnostic : held) diagnostics.push_back(diagnostic);
  for (const VerificationFindingItem& item : items) {
    diagnostics.push_back(finding_diagnostic(item));
  }
  return diagnostics;
}

}  // namespace quelt
