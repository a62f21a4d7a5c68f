#include "core/dataset/columnar/plan/run_events.h"

namespace quelt {

void RunEventRelay::relay_run_event(const RunEvent& event) {
  HostRunEvent host;
  if (const auto* passed = std::get_if<run_event::Passed>(&event)) {
    host.tag = passed->tag;
    host.words = passed->words;
  } else if (const auto* started = std::get_if<run_event::PhaseStarted>(&event)) {
    // The driver reads the phase when the host's answer comes back, so the
    // cell changes before the host sees the event.
    current_phase_ = started->phase;
    host.tag = 2;
    host.bytes = {started->phase, 0};
  } else if (const auto* finished = std::get_if<run_event::PhaseFinished>(&event)) {
    host.tag = 4;
    host.bytes = {static_cast<std::uint8_t>(finished->outcome & 1), finished->phase};
  } else if (const auto* progress = std::get_if<run_event::Progress>(&event)) {
    host.tag = 7;
    host.words = {progress->words[0], progress->words[1], 0};
  } else {
    const auto& rows = std::get<run_event::Rows>(event);
    host.tag = 8;
    host.bytes = {rows.flag, 0};
    host.words = rows.words;
    host.total = (rows.flag & 1) != 0 && row_total_ ? *row_total_ : 0;
  }
  inner_.host_event(host);
}

}  // namespace quelt
