/*
 * Chooses the diagnostics for a failed composition by its kind, each at the Build step.
 */
#include "core/diagnostic/engine_refusal.h"
#include "core/specification_run/outcome/preparation_diagnostics.h"
#include "core/specification_run/outcome/run_outcome_services_port.h"

namespace quelt {

std::vector<Diagnostic> composition_failure_diagnostics(const CompositionFailure& failure) {
  switch (failure.kind) {
    case CompositionFailureKind::SourceFailure:
    case CompositionFailureKind::SourceFailures:
      // A source failure that recorded no limit leaves the switch and gets the general
      // ResultProjection diagnostic below, as the three report kinds do.
      if (failure.source_limit) {
        return wrap_source_failure(*failure.source_limit, FailureStep::Build,
                                   FailureCode::ResultProjection);
      }
      break;
    case CompositionFailureKind::NoReportForm:
    case CompositionFailureKind::Unrepresentable:
    case CompositionFailureKind::Contradictory:
      break;
    case CompositionFailureKind::OpaqueHost:
      return {new_failure_diagnostic(FailureStep::Build, FailureCode::OpaqueHost)};
    // A kind not listed above is reported as ActivationBoundary, so a newly added kind lands here
    // until it has a case.
    default:
      return {new_failure_diagnostic(FailureStep::Build, FailureCode::ActivationBoundary)};
  }
  return {new_failure_diagnostic(FailureStep::Build, FailureCode::ResultProjection)};
}

}  // namespace quelt
