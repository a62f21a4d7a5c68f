/*
 * Converts the one failure held in an ActivationFailure into the run's report, which is either a
 * list of diagnostics or a cancellation. activation_failure_diagnostics tests the alternatives in
 * turn and hands lock problems to lock_rejected and single-function problems to function_finding.
 * Function numbers in a failure index context.entries, so that span has to be in the order
 * activation used. When a record can't be placed, for example because its function number is out
 * of range, the whole report becomes one engine refusal in the environment step rather than a
 * partial list.
 */
#include "core/project_environment_diagnostics/activation_diagnostics.h"

#include <utility>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/function_definition/function_entries.h"
#include "core/json/json_value.h"
#include "core/project_activation/test_case_diagnostics.h"
#include "core/project_environment_diagnostics/projection.h"
#include "core/specification/binding_diagnostics.h"

namespace quelt {
namespace {

// Takes the drafts by value so that each can be moved into its diagnostic; the result keeps the
// drafts' order.
std::vector<Diagnostic> finish_drafts(std::vector<DiagnosticDraft> drafts) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(drafts.size());
  for (DiagnosticDraft& draft : drafts) diagnostics.push_back(diagnostic_at_path(std::move(draft)));
  return diagnostics;
}

// Wraps a single engine failure in a vector, so callers can return it wherever a diagnostic list
// is expected.
std::vector<Diagnostic> environment_step_refusal(FailureCode code) {
  if (code == FailureCode::IssueProjection) return {issue_projection_refusal()};
  return {new_failure_diagnostic(FailureStep::Environment, code)};
}

// A function of the activated list as the project finding a clean
// preparation would have reported, placed at its function file's entry.
std::vector<Diagnostic> function_finding(const ActivationReportContext& context,
                                         std::uint64_t function, std::string_view reason) {
  // A function number past the entries has no file to point at, so it gives the projection refusal
  // instead of an out-of-range read.
  if (function >= context.entries.size())
    return environment_step_refusal(FailureCode::IssueProjection);
  const LocatedFunctionEntry& located = context.entries[function];
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::FunctionFileInvalid;
  diagnostic.spec_paths = {"name"};
  diagnostic.with("function", JsonValue::string(located.entry->definition.name.text));
  diagnostic.with("reason", JsonValue::string(std::string(reason)));
  diagnostic.with("entry", JsonValue::string(std::string(context.project_source)));
  diagnostic.with("environment_path", JsonValue::string(located.path));
  return {std::move(diagnostic)};
}

// Tries the most specific account of the failure first: package issues, then an unreadable lock,
// then whatever error the host describes.
std::vector<Diagnostic> lock_rejected(const HostFailure& failure,
                                      const ActivationReportContext& context) {
  if (const std::vector<EnvironmentIssue>* issues = failure.package_issues()) {
    auto diagnostics = environment_issue_diagnostics(context.lock_context, *issues);
    // No result means that an issue was malformed or that there is no lock context to place the
    // issues at; neither can be reported as a package problem.
    if (!diagnostics) return environment_step_refusal(FailureCode::IssueProjection);
    return std::move(*diagnostics);
  }
  // The invalid-lock diagnostic names both a language key and a declared path. If either is
  // absent, an unreadable lock falls through to the general boundary failure below.
  if (failure.unreadable_lock() && context.host_language && context.declared_lock) {
    return {invalid_lock_diagnostic(*context.host_language, context.project_source,
                                    *context.declared_lock)};
  }
  Diagnostic diagnostic =
      new_failure_diagnostic(FailureStep::Environment, FailureCode::EnvironmentBoundary);
  const HostError described = failure.describe();
  if (const auto* raised = std::get_if<host_error::Raised>(&described)) {
    diagnostic.with("host_error", JsonValue::string(raised->host_error));
    diagnostic.with("host_message", JsonValue::string(raised->host_message));
  } else {
    // Anything but a raised error has to be a refusal here, since std::get throws on another
    // alternative. A refusal without a returned text gives an empty host_message, so the key is
    // present in both branches.
    const auto& refused = std::get<host_error::Refused>(described);
    diagnostic.with("host_error", JsonValue::string(refused.reason));
    diagnostic.with("host_message", JsonValue::string(refused.returned.value_or("")));
  }
  return {std::move(diagnostic)};
}

}  // namespace

// Alternatives are tested one after the other and the last is fetched with std::get, so a new kind
// of failure needs its own branch before that point or the call throws.
ActivationReport activation_failure_diagnostics(const ActivationFailure& failure,
                                                const ActivationReportContext& context,
                                                HostPort& port) {
  using namespace activation_failure;
  if (const auto* cases = std::get_if<CasesFailed>(&failure)) {
    std::vector<std::optional<HostError>> host_errors;
    // host_errors runs parallel to cases->failures. A case that failed without a host call, or
    // whose call carries no payload, still gets an empty slot; skipping it would pair later errors
    // with the wrong case.
    host_errors.reserve(cases->failures.size());
    for (const CaseFailure& failed_case : cases->failures) {
      const auto* call = std::get_if<case_failure::CallFailed>(&failed_case);
      const HostFailure* payload = call != nullptr ? call_failure_payload(call->failure) : nullptr;
      host_errors.push_back(payload != nullptr ? std::optional(payload->describe()) : std::nullopt);
    }
    auto drafts = test_case_diagnostics(context.entries, cases->failures, host_errors);
    if (!drafts) return environment_step_refusal(FailureCode::IssueProjection);
    return finish_drafts(std::move(*drafts));
  }
  if (const auto* bindings = std::get_if<BindingsRejected>(&failure)) {
    std::vector<HostError> host_errors;
    for (const RejectedBinding& rejected : bindings->bindings) {
      // One binding without a failure record, with an unknown function, or without a host language
      // refuses the whole report. Past this loop host_errors has exactly one entry per binding, in
      // the same order.
      if (rejected.failure == nullptr || rejected.function >= context.entries.size() ||
          !context.host_language) {
        return environment_step_refusal(FailureCode::IssueProjection);
      }
      host_errors.push_back(rejected.failure->describe());
    }
    return finish_drafts(
        invalid_callable_diagnostics(context.entries, bindings->bindings, host_errors));
  }
  if (std::holds_alternative<BindingInterrupted>(failure) ||
      std::holds_alternative<CaseInterrupted>(failure)) {
    return ActivationCancelled{};
  }
  if (const auto* lock = std::get_if<LockRejected>(&failure)) {
    // The null check has to come first because the next two lines dereference the failure.
    if (lock->failure == nullptr) return environment_step_refusal(FailureCode::EnvironmentBoundary);
    // An interruption can arrive as a lock failure too. It is filtered out before lock_rejected,
    // which would otherwise report a cancelled run as a host error.
    if (port.is_interruption(*lock->failure)) return ActivationCancelled{};
    return lock_rejected(*lock->failure, context);
  }
  if (std::holds_alternative<LanguageMismatch>(failure)) {
    // The host cannot call the project's functions.
    return std::vector<Diagnostic>{unsupported_operation_diagnostic(
        "environment", environment_lock_key(context.host_language.value_or(HostLanguage::R)))};
  }
  // Reuses the project finding's projection so that this failure reads the same as one found
  // during preparation. Empty members are enough, because the lock-kind branch returns before it
  // looks at them.
  if (const auto* kinds = std::get_if<LockKindMismatch>(&failure)) {
    const auto projected = function_file_diagnostics(
        ProjectMembers{}, project_finding::LockKindMismatch{kinds->language, kinds->lock_kind});
    if (!projected) return environment_step_refusal(FailureCode::IssueProjection);
    PendingDiagnostic pending = *projected;
    // A one-segment path: the lock key already contains its dots, so it renders as, for example,
    // environments.python.lock. The project file serves as both source and entry, since the lock
    // is declared there.
    PendingShortPath lock_key;
    lock_key.segments[0] = environment_lock_key(kinds->language);
    lock_key.count = 1;
    if (!add_member_context(pending, context.project_source, context.project_source, lock_key)) {
      return environment_step_refusal(FailureCode::IssueProjection);
    }
    return std::vector<Diagnostic>{finish_pending_diagnostic(pending)};
  }
  if (const auto* duplicate = std::get_if<DuplicateFunction>(&failure)) {
    return function_finding(context, duplicate->function, "duplicate_function");
  }
  // InvalidFunction is the one alternative expected to be left. Codes 0, 2 and 3 replace the
  // reason; with any other code invalid_parameter_default stands.
  const auto& invalid = std::get<InvalidFunction>(failure);
  // The signature faults and the file faults that stand for them.
  std::string_view reason = "invalid_parameter_default";
  if (invalid.fault.code == 0) reason = "invalid_function_name";
  if (invalid.fault.code == 2) reason = "invalid_parameter_name";
  if (invalid.fault.code == 3) reason = "duplicate_parameter";
  return function_finding(context, invalid.function, reason);
}

}  // namespace quelt
