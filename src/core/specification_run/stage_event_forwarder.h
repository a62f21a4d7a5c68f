// The run driver's end of the executors' event relay: the host events the
// relay sends become calls of the run observer.
#pragma once

#include <cstdint>

#include "core/dataset/columnar/plan/run_events.h"
#include "core/specification_run/run_observer_port.h"

namespace quelt {

// Forwards the relay's host events to the run observer: a phase started
// (host event 2) begins its stage, a phase finished (host event 4, its
// outcome reduced to the failed bit) ends it, a partition start (host event
// 7) is passed on with its number and rows, and a limit measurement (host
// events 0 and 1, the latter with the amount asked for) is a resource
// refusal in the phase the run is in. The observer has no use for the
// other events.
class StageEventForwarder final : public HostEventSink {
 public:
  // `current_phase` is the relay's phase cell, which outlives the forwarder.
  StageEventForwarder(RunObserver* observer, const std::uint8_t& current_phase)
      : observer_(observer), current_phase_(current_phase) {}
  void host_event(const HostRunEvent& event) override;

 private:
  RunObserver* observer_;
  const std::uint8_t& current_phase_;
};

}  // namespace quelt
