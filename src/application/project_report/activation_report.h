// The activation section of a project run's verification report: what the
// activation of the run's project functions did, checked against the
// project and against the activation's outcome first, so that a report
// never describes an activation the project could not have produced.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include "application/project_activation_observations/activation_entries.h"
#include "core/json/json_value.h"
#include "core/project_activation/activation.h"

namespace quelt {

// How activation ended: no function was called, every function was
// activated, or activation failed.
struct ActivationNotRequested {};
struct ActivationCompleted {};
using ActivationOutcome = std::variant<ActivationNotRequested, ActivationCompleted, ActivationFailure>;

// The rule an activation record breaks.
struct InconsistentActivation {
  std::string rule;
  friend bool operator==(const InconsistentActivation&, const InconsistentActivation&) = default;
};

// "not_requested", "attempted", "verified", "rejected", "interrupted".
std::string_view lock_state_word(LockObservation lock);

// {"bindings", "lock", "tests"} for a record that fits the project.
std::expected<JsonValue, InconsistentActivation> activation_report_sections(
    const ActivationProject& project, const ActivationObservations& record);

// The sections, for a record that also fits the outcome.
std::expected<JsonValue, InconsistentActivation> check_project_activation_report(
    const ActivationProject& project, const ActivationObservations& record,
    const ActivationOutcome& outcome);

// As the report writer takes it: a record that does not fit is a broken
// invariant of the run, never a report without its section.
JsonValue project_activation_report(const ActivationProject& project,
                                    const ActivationObservations& record,
                                    const ActivationOutcome& outcome);

}  // namespace quelt
