// The failures of capturing one project document (reading, decoding,
// validating it) as diagnostics with a fixed step, code and context, so that
// a project reports every document failure the same way. Limits are never
// plain refusals: each becomes a resource_limit failure naming the resource
// and, through "phase", where it was met.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/document/document_read_error.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/limit_exceeded.h"

namespace quelt {

Diagnostic phase_limit_diagnostic(FailureStep step, std::string_view phase,
                                  std::string_view resource, std::uint64_t limit,
                                  std::optional<std::uint64_t> actual);
Diagnostic yaml_decode_limit_diagnostic(const LimitExceeded& limit, FailureStep step);

// A phase limit diagnostic, a single refusal, or none with the flag set for
// an Invalid failure without a depth limit (clear otherwise): the caller
// chooses what to report then.
struct NoValidationDiagnostic {
  bool invalid = false;
  friend bool operator==(const NoValidationDiagnostic&, const NoValidationDiagnostic&) = default;
};
std::variant<Diagnostic, NoValidationDiagnostic> validation_limit_diagnostic(
    const VersionedLayerFailure& failure, FailureStep step);

// Every failure gives at least one diagnostic.
std::vector<Diagnostic> project_preparation_error_diagnostics(const DocumentReadError& failure);
// A limit met while capturing the document (its byte budget).
Diagnostic capture_limit_diagnostic(const LimitExceeded& limit);

}  // namespace quelt
