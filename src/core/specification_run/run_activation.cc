/*
 * Activates the project functions of a run between a begun and an ended stage event, then hands
 * back the table that owns them together with what activation observed.
 */
#include "core/specification_run/run_activation.h"

#include <utility>

#include "core/specification_run/run_observer_port.h"

namespace quelt {

RunActivation::RunActivation(std::vector<ActivatedFunction> functions, HostContext host,
                             ActivationObservations observations)
    : table_(std::make_unique<ActivatedFunctionList>(std::move(functions), host)),
      observations_(std::move(observations)) {}

const ActivatedFunctionTable& RunActivation::functions() const {
  if (table_ == nullptr) return empty_activated_function_table();
  return *table_;
}

std::expected<RunActivation, ActivationFailure> activate_run_functions(
    RunObserver* observer, std::optional<HostLanguage> host_language,
    std::optional<ActivationLock> lock, std::span<const ProjectFunctionEntry* const> functions,
    HostContext host, ActivationObservations* record) {
  // Returns before any event is sent and leaves `record` untouched.
  if (functions.empty()) return RunActivation();
  if (observer != nullptr) observer->stage_event(stage_event::StageBegun{RunStage::Activation});
  ActivationObservations observations;
  auto activated = activate_project_functions(host_language, lock, functions, host, &observations);
  if (observer != nullptr) {
    observer->stage_event(stage_event::StageEnded{!activated.has_value(), RunStage::Activation});
  }
  // Copied before the error return, so a failed activation is recorded too, and before the move
  // below empties `observations`.
  if (record != nullptr) *record = observations;
  if (!activated) return std::unexpected(std::move(activated).error());
  return RunActivation(std::move(*activated), host, std::move(observations));
}

}  // namespace quelt
