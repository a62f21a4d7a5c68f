/*
 * Picks the observer call for each host event by its tag and unpacks the event's cells into
 * arguments; without an observer every event is dropped.
 */
#include "core/specification_run/stage_event_forwarder.h"

#include <optional>

namespace quelt {

void StageEventForwarder::host_event(const HostRunEvent& event) {
  if (observer_ == nullptr) return;
  switch (event.tag) {
    case 0:
    case 1:
      // The resource codes run from 0 to 6; the phase cell holds an
      // execution phase, whose stage codes are the same.
      if (event.words[2] > 6 ||
          current_phase_ > static_cast<std::uint8_t>(RunStage::ExecutionFinished)) {
        // The resource code is tested at full width, before it is narrowed to a byte: 256 would
        // otherwise turn into 0 and pass for a resource. The phase is tested before its cast to
        // RunStage.
        return;
      }
      observer_->resource_refused(event.tag == 1 ? std::optional(event.words[0]) : std::nullopt,
                                  event.words[1], static_cast<std::uint8_t>(event.words[2]),
                                  static_cast<RunStage>(current_phase_));
      return;
    case 2:
      observer_->stage_event(stage_event::StageBegun{static_cast<RunStage>(event.bytes[0])});
      return;
    case 4:
      observer_->stage_event(
          stage_event::StageEnded{event.bytes[0] != 0, static_cast<RunStage>(event.bytes[1])});
      return;
    case 7:
      observer_->partition_started(event.words[0], event.words[1]);
      return;
    default:
      return;
  }
}

}  // namespace quelt
