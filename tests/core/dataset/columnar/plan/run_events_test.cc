/*
 * Sends run events through a relay and compares what the host sink receives. The sink also copies
 * the phase cell as each event arrives, so the first test can check which of the two effects of a
 * phase start comes first.
 */
#include "core/dataset/columnar/plan/run_events.h"

#include <gtest/gtest.h>

#include <vector>

namespace quelt {
namespace {

// Records each host event with the phase cell as it stood when the event
// arrived.
class PhaseRecorder final : public HostEventSink {
 public:
  explicit PhaseRecorder(const std::uint8_t& phase) : phase_(phase) {}
  std::vector<HostRunEvent> events;
  std::vector<std::uint8_t> phases;
  void host_event(const HostRunEvent& event) override {
    events.push_back(event);
    phases.push_back(phase_);
  }

 private:
  // Held by reference, so each push above copies the cell's value at that moment; the cell must
  // outlive the recorder.
  const std::uint8_t& phase_;
};

TEST(RunEventRelay, RenumbersEvents) {
  std::uint8_t phase = 0;
  PhaseRecorder host(phase);
  RunEventRelay relay(phase, host, 120);
  relay.run_event(run_event::PhaseStarted{3});
  relay.run_event(run_event::PhaseFinished{3, 3});
  relay.run_event(run_event::Passed{4, {1, 2, 3}});
  relay.run_event(run_event::Progress{{5, 6}});
  relay.run_event(run_event::Rows{1, {7, 8, 9}});
  relay.run_event(run_event::Rows{2, {7, 8, 9}});
  // The known total of 120 goes out only with the row event whose first value is 1. The row event
  // with 2 carries 0, as do the other kinds.
  const std::vector<HostRunEvent> expected = {
      {2, {3, 0}, {0, 0, 0}, 0},   {4, {1, 3}, {0, 0, 0}, 0},   {4, {0, 0}, {1, 2, 3}, 0},
      {7, {0, 0}, {5, 6, 0}, 0},   {8, {1, 0}, {7, 8, 9}, 120}, {8, {2, 0}, {7, 8, 9}, 0}};
  EXPECT_EQ(host.events, expected);
  EXPECT_EQ(host.phases.front(), 3) << "the phase cell changes before the host sees the event";
}

TEST(RunEventRelay, ARowEventWithoutAKnownTotalCarriesZero) {
  std::uint8_t phase = 0;
  PhaseRecorder host(phase);
  RunEventRelay relay(phase, host, std::nullopt);
  relay.run_event(run_event::Rows{1, {1, 1, 1}});
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].total, 0u);
}

}  // namespace
}  // namespace quelt
