/*
 * Translates the stage events of a run into measurement events, records them in the owner's own
 * measurements and then forwards those that have a progress form. The measurements are created per
 * observer, while the progress record is passed in and can be shared between observers.
 */
#include "facade/owner_observer.h"

#include <utility>

#include "core/overloaded.h"
#include "facade/progress.h"
#include "facade/progress.h"

namespace quelt {

std::shared_ptr<OperationProgress> new_operation_progress(std::shared_ptr<ProgressSink> sink) {
  auto progress = std::make_shared<OperationProgress>();
  progress->sink = std::move(sink);
  return progress;
}

OwnerObserver::OwnerObserver(std::string name, std::shared_ptr<OperationProgress> progress)
    : name_(std::move(name)),
      measurements_(std::make_shared<ApplicationMeasurements>()),
      progress_(std::move(progress)) {}

// Stage 3 stays 3, while stage 9 becomes phase 10. The cast checks no range.
ApplicationPhase application_phase_of_stage(RunStage stage) {
  const auto code = static_cast<std::uint8_t>(stage);
  // The driver's codes skip the execution group's code 9.
  return static_cast<ApplicationPhase>(code < 9 ? code : code + 1);
}

void OwnerObserver::stage_event(const StageEvent& event) {
  observe(std::visit(
      Overloaded{
          [](const stage_event::StageBegun& begun) -> MeasurementEvent {
            return measurement_event::StageEntered{application_phase_of_stage(begun.stage)};
          },
          [](const stage_event::StageEnded& ended) -> MeasurementEvent {
            return measurement_event::StageCompleted{ended.failed,
                                                     application_phase_of_stage(ended.stage)};
          },
      },
      event));
}

void OwnerObserver::observe(const MeasurementEvent& event) {
  record_measurement_event(*measurements_, event);
  // An observer without a progress record still measures; only the forwarding is skipped.
  if (progress_ == nullptr) return;
  // Events without a progress form end here, after they were recorded.
  if (const std::optional<ProgressEvent> shown = progress_form(name_, event)) {
    send_progress_event(*progress_, *shown);
  }
}

}  // namespace quelt
