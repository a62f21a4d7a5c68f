/*
 * Turns a failure to read, decode or validate one project document into diagnostics.
 * project_preparation_error_diagnostics tests the failure's reason and hands YAML failures to a
 * local helper and validation failures to validation_limit_diagnostic. Limits meet in
 * phase_limit_diagnostic, which adds the "phase" context entry that the validation branch later
 * looks for.
 */
#include "adapters/project_source/preparation_diagnostics.h"

#include <string>
#include <utility>

#include "adapters/project_source/yaml_decode_diagnostics.h"
#include "core/diagnostic/context_value.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// Returns at least one diagnostic: the limit, the converted drafts, or the YamlDecode refusal when
// there are no drafts.
std::vector<Diagnostic> yaml_failure_diagnostics(const DocumentReadError::Yaml& yaml) {
  const YamlDecodeFailure& failure = yaml.failure;
  if (const auto* limit = std::get_if<YamlDecodeFailure::Limit>(&failure.reason)) {
    return {yaml_decode_limit_diagnostic(limit->limit, FailureStep::Capture)};
  }
  std::vector<Diagnostic> diagnostics;
  // Malformed input is not turned into drafts, which leaves the list empty for the fallback.
  if (!std::holds_alternative<YamlDecodeFailure::Malformed>(failure.reason)) {
    for (DiagnosticDraft& draft : yaml_decode_diagnostics(failure, yaml.source_name)) {
      diagnostics.push_back(diagnostic_at_path(std::move(draft)));
    }
  }
  if (diagnostics.empty()) {
    diagnostics.push_back(new_failure_diagnostic(FailureStep::Capture, FailureCode::YamlDecode));
  }
  return diagnostics;
}

}  // namespace

// The "phase" entry tells where the limit was met and also marks the diagnostic as a limit for
// project_preparation_error_diagnostics, so its key must stay the same in both places.
Diagnostic phase_limit_diagnostic(FailureStep step, std::string_view phase,
                                  std::string_view resource, std::uint64_t limit,
                                  std::optional<std::uint64_t> actual) {
  Diagnostic diagnostic =
      new_limit_failure_diagnostic(step, FailureCode::ResourceLimit, resource, limit, actual, {});
  diagnostic.with("phase", JsonValue::string(std::string(phase)));
  return diagnostic;
}

Diagnostic yaml_decode_limit_diagnostic(const LimitExceeded& limit, FailureStep step) {
  return phase_limit_diagnostic(step, "yaml_decode", limit.resource, limit.limit, limit.actual);
}

Diagnostic capture_limit_diagnostic(const LimitExceeded& limit) {
  return phase_limit_diagnostic(FailureStep::Capture, "capture", limit.resource, limit.limit,
                                limit.actual);
}

// Looks for a depth limit in each kind of layer failure and uses the caller's step for it. What is
// left comes back as a NoValidationDiagnostic, so that callers can choose different refusals.
std::variant<Diagnostic, NoValidationDiagnostic> validation_limit_diagnostic(
    const VersionedLayerFailure& failure, FailureStep step) {
  if (const auto* invalid = std::get_if<VersionedLayerInvalid>(&failure)) {
    if (const auto* type = std::get_if<TypeExpressionError>(&invalid->cause);
        type != nullptr && type->kind == TypeExpressionErrorKind::NestedTooDeeply) {
      return phase_limit_diagnostic(step, "type", "semantic_depth", type->value, std::nullopt);
    }
    if (const auto* validation = std::get_if<ValidationFailure>(&invalid->cause);
        validation != nullptr && validation->kind == ValidationFailureKind::DepthLimit) {
      return phase_limit_diagnostic(step, "validation", "semantic_depth", validation->limit,
                                    std::nullopt);
    }
    // The flag is set because the failure was of the invalid kind but neither of its depth causes
    // applied.
    return NoValidationDiagnostic{true};
  }
  if (const auto* depth = std::get_if<VersionedLayerDepthLimit>(&failure)) {
    return phase_limit_diagnostic(step, "normalization", "semantic_depth", depth->limit,
                                  std::nullopt);
  }
  if (const auto* admission = std::get_if<VersionedLayerAdmission>(&failure)) {
    if (admission->failure.kind == AdmissionFailureKind::TooDeep) {
      // The limit carried by the failure is reported, or 64 if it carries none.
      return phase_limit_diagnostic(step, "normalized_document", "yaml_depth",
                                    admission->failure.depth_limit.value_or(64), std::nullopt);
    }
    if (admission->failure.kind == AdmissionFailureKind::KeyNotAdmittedScalar) {
      // Step Prepare is fixed here and does not follow the step argument. There is no "phase"
      // entry either, so during capture this answer is replaced by the Normalization refusal.
      return new_failure_diagnostic(FailureStep::Prepare, FailureCode::IssueProjection);
    }
  }
  return NoValidationDiagnostic{false};
}

// Reasons are tested in turn and the last return covers the rest, so callers receive a non-empty
// list.
std::vector<Diagnostic> project_preparation_error_diagnostics(const DocumentReadError& failure) {
  if (const auto* yaml = std::get_if<DocumentReadError::Yaml>(&failure.reason)) {
    return yaml_failure_diagnostics(*yaml);
  }
  if (std::holds_alternative<DocumentReadError::LayerSet>(failure.reason)) {
    return {new_failure_diagnostic(FailureStep::Capture, FailureCode::SchemaBundle)};
  }
  if (const auto* validation = std::get_if<DocumentReadError::Validation>(&failure.reason)) {
    auto converted = validation_limit_diagnostic(validation->failure, FailureStep::Capture);
    // Only a phase limit stands for the failure; any other answer is the
    // normalisation refusal.
    if (auto* diagnostic = std::get_if<Diagnostic>(&converted);
        diagnostic != nullptr && diagnostic->context.find("phase") != nullptr) {
      // A validation depth limit of 40, say, arrives with phase "validation" and is kept with its
      // number.
      return {std::move(*diagnostic)};
    }
    return {new_failure_diagnostic(FailureStep::Capture, FailureCode::Normalization)};
  }
  // The document must be present and have findings; otherwise an empty list or a null pointer
  // would be used as the answer.
  if (const auto* rejected = std::get_if<DocumentReadError::Rejected>(&failure.reason);
      rejected != nullptr && rejected->document != nullptr &&
      !rejected->document->findings.empty()) {
    return rejected->document->findings;
  }
  // A header refused, or findings that cannot be placed.
  return {new_failure_diagnostic(FailureStep::Capture, FailureCode::DiagnosticContext)};
}

}  // namespace quelt
