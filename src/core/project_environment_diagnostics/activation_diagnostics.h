// A failed activation as the run reports it: failed cases and rejected
// bindings as diagnostics in the function files, the lock's problems as
// lock diagnostics, an interruption as the run's cancellation, and the
// failures a clean preparation cannot reach as the project findings they
// stand for.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/project_activation/activation.h"
#include "core/project_activation/function_call_diagnostics.h"
#include "core/project_environment_diagnostics/lock_issues.h"

namespace quelt {

struct Diagnostic;

// The run was interrupted while activating: the operation is cancelled.
struct ActivationCancelled {
  friend bool operator==(const ActivationCancelled&, const ActivationCancelled&) = default;
};

// Where the failing functions and the lock are written.
struct ActivationReportContext {
  std::span<const LocatedFunctionEntry> entries;  // in activation's function order
  std::string_view project_source;                // the project file's source name
  // The declared lock path and its context, when the run's host language
  // declares a lock that was read.
  std::optional<std::string_view> declared_lock;
  std::optional<LockIssueContext> lock_context;
  std::optional<HostLanguage> host_language;
};

using ActivationReport = std::variant<std::vector<Diagnostic>, ActivationCancelled>;

// Never empty: a record that cannot be reported becomes the engine's
// refusal in its "environment" step.
ActivationReport activation_failure_diagnostics(const ActivationFailure& failure,
                                                const ActivationReportContext& context,
                                                HostPort& port);

}  // namespace quelt
