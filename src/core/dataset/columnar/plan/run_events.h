// The events a plan run reports to its observer, and the relay through which
// a specification's run driver passes them on to the host: it renumbers the
// events, remembers the phase the run is in and adds the driver's own row
// total to row events.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

namespace quelt {

// The phases of a run as the observer numbers them.
enum class RunPhase : std::uint8_t {
  Admission = 0,
  Derivation = 1,
  OutputKeys = 2,
  Verification = 3,
  Output = 4,
};
inline constexpr std::uint8_t kPhaseSucceeded = 0;
inline constexpr std::uint8_t kPhaseFailed = 1;

namespace run_event {
// Events 0, 1 and 4, which the relay passes on as they are.
struct Passed {
  std::uint8_t tag = 0;
  std::array<std::uint64_t, 3> words{};
  friend bool operator==(const Passed&, const Passed&) = default;
};
// Event 2.
struct PhaseStarted {
  std::uint8_t phase = 0;
  friend bool operator==(const PhaseStarted&, const PhaseStarted&) = default;
};
// Event 3.
struct PhaseFinished {
  std::uint8_t outcome = 0;
  std::uint8_t phase = 0;
  friend bool operator==(const PhaseFinished&, const PhaseFinished&) = default;
};
// Event 5.
struct Progress {
  std::array<std::uint64_t, 2> words{};
  friend bool operator==(const Progress&, const Progress&) = default;
};
// Event 6; bit 0 of the flag asks for the driver's row total.
struct Rows {
  std::uint8_t flag = 0;
  std::array<std::uint64_t, 3> words{};
  friend bool operator==(const Rows&, const Rows&) = default;
};
}  // namespace run_event

using RunEvent = std::variant<run_event::Passed, run_event::PhaseStarted,
                              run_event::PhaseFinished, run_event::Progress, run_event::Rows>;

// An event as the host receives it: its tag, the bytes and words it carries
// and, for a row event, the row total.
struct HostRunEvent {
  std::uint8_t tag = 0;
  std::array<std::uint8_t, 2> bytes{};
  std::array<std::uint64_t, 3> words{};
  std::uint64_t total = 0;
  friend bool operator==(const HostRunEvent&, const HostRunEvent&) = default;
};

// Receives the events of a plan run.
class RunEventSink {
 public:
  virtual void run_event(const RunEvent& event) = 0;

 protected:
  ~RunEventSink() = default;
};

// The run driver's observer, which receives host events.
class HostEventSink {
 public:
  virtual void host_event(const HostRunEvent& event) = 0;

 protected:
  ~HostEventSink() = default;
};

// Stands between a plan run and the driver's observer. The current-phase
// cell belongs to the driver and outlives the relay.
class RunEventRelay final : public RunEventSink {
 public:
  RunEventRelay(std::uint8_t& current_phase, HostEventSink& inner,
                std::optional<std::uint64_t> row_total)
      : current_phase_(current_phase), inner_(inner), row_total_(row_total) {}

  void run_event(const RunEvent& event) override { relay_run_event(event); }
  void relay_run_event(const RunEvent& event);

 private:
  std::uint8_t& current_phase_;
  HostEventSink& inner_;
  std::optional<std::uint64_t> row_total_;
};

}  // namespace quelt
