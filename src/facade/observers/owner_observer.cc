/*
 * Turns the calls a run makes on its observer into measurement events and passes them through
 * observe(), which records the event in the owner's measurements and then offers it as progress.
 * Run stages are renumbered into application phases on the way. The execution stage last begun is
 * kept as state, because later function calls are counted under it.
 */
#include "facade/observers/owner_observer.h"

#include <utility>

#include "core/overloaded.h"
#include "facade/observers/progress.h"

namespace quelt {

OwnerObserver::OwnerObserver(std::string name, std::shared_ptr<OperationProgress> progress)
    : name_(std::move(name)),
      measurements_(std::make_shared<ApplicationMeasurements>()),
      progress_(std::move(progress)) {}

// Codes 0 to 8 carry over unchanged and higher ones move up by one, so 8 stays 8 and 9 becomes 10.
ApplicationPhase application_phase_of_stage(RunStage stage) {
  const auto code = static_cast<std::uint8_t>(stage);
  // The driver's codes skip the execution group's code 9.
  return static_cast<ApplicationPhase>(code < 9 ? code : code + 1);
}

void OwnerObserver::stage_event(const StageEvent& event) {
  if (const auto* begun = std::get_if<stage_event::StageBegun>(&event)) {
    const auto code = static_cast<std::uint8_t>(begun->stage);
    // Stages past execution leave the remembered code alone. It is set before the event is
    // observed, so calls made during the stage already count under it.
    if (code <= static_cast<std::uint8_t>(RunStage::ExecutionFinished)) execution_stage_ = code;
  }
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

namespace {

// The measurement's function stage code: the execution stages 0 to 4, the
// activation 5.
std::uint8_t function_stage_code(HostCallStage stage, std::uint8_t execution_stage) {
  // With execution stage 2 remembered, an activation call still gives 5, and a call of another
  // kind gives 2.
  return stage == HostCallStage::Activation ? std::uint8_t{5} : execution_stage;
}

}  // namespace

void OwnerObserver::partitions_chosen(bool chunked, std::uint64_t keys, std::uint64_t count,
                                      std::uint64_t rows) {
  observe(measurement_event::Partition{chunked, keys, count, rows});
}

void OwnerObserver::partition_started(std::uint64_t number, std::uint64_t rows) {
  observe(measurement_event::ProgressOnly{number, rows});
}

void OwnerObserver::resource_refused(std::optional<std::uint64_t> required, std::uint64_t limit,
                                     std::uint8_t resource, RunStage stage) {
  observe(measurement_event::ResourceRefusal{required, limit, resource,
                                             application_phase_of_stage(stage)});
}

void OwnerObserver::function_call_entered(std::string_view, HostCallStage stage) {
  observe(measurement_event::FunctionEntered{function_stage_code(stage, execution_stage_)});
}

void OwnerObserver::function_call_returned(std::string_view, HostCallStage stage,
                                           bool succeeded) {
  // The measurement stores failure, not success, hence the negation.
  observe(measurement_event::FunctionReturned{!succeeded,
                                              function_stage_code(stage, execution_stage_)});
}

void OwnerObserver::observe(const MeasurementEvent& event) {
  // Recording comes first, so the measurement is kept even when there is no progress record or the
  // sink refuses the event.
  record_measurement_event(*measurements_, event);
  if (progress_ == nullptr) return;
  if (const std::optional<ProgressEvent> shown = progress_form(name_, event)) {
    send_progress_event(*progress_, *shown);
  }
}

}  // namespace quelt
