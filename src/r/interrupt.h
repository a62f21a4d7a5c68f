// Polling R for a user interrupt from inside long engine work.
//
// R acts on a break request only when native code asks for it. Each routine
// call installs its own state, which asks R at most once per 20 ms and keeps
// the first condition R signalled; the engine asks through a token. A
// streamed run read outside any routine polls through the thread's own
// clock instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "r/r_api.h"

namespace quelt::r {

// Nanoseconds on the monotonic clock; the tests replace the clock.
using MonotonicClock = std::int64_t (*)();
std::int64_t steady_nanoseconds();
// Installs `clock` (nullptr: the steady clock) for the whole process.
void set_monotonic_clock(MonotonicClock clock);

inline constexpr std::int64_t kPollSpacingNanoseconds = 20'000'000;

// Whether a poll at `now` is due after one at `last`: 20 ms or more later.
// A clock that went back counts as no time passed.
bool poll_due(std::optional<std::int64_t> last, std::int64_t now);

class InterruptState {
 public:
  InterruptState();
  InterruptState(const InterruptState&) = delete;
  InterruptState& operator=(const InterruptState&) = delete;

  // True when an interrupt or error was caught now or earlier in this state.
  bool poll(bool force);
  // A forced poll (one that also drains a break pending after the caught
  // one), then the caught condition taken out of the state.
  std::optional<Preserved> take_condition();
  // Keeps `condition` when nothing is caught yet; the first one wins.
  void remember(SEXP condition);
  bool has_condition() const { return !caught_.empty(); }

 private:
  Preserved caught_;
  std::optional<std::int64_t> last_poll_;
  Preserved classes_;
  bool polling_ = false;
};

// Installs a new state as the thread's current one for the life of the
// scope, and puts the displaced one back at its end.
class InterruptScope {
 public:
  InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  ~InterruptScope();

  InterruptState& state() { return *own_; }

 private:
  std::shared_ptr<InterruptState> own_;
  std::shared_ptr<InterruptState> displaced_;
};

// A break R has not acted on yet, acted on now under a handler: its
// condition, or none when no break is pending.
std::optional<Preserved> act_on_pending_interrupt();

// The thread's current state, or none outside routine calls.
std::shared_ptr<InterruptState> current_interrupt_state();
void remember_interrupt_condition(SEXP condition);
bool poll_interrupt_in_call();
bool poll_interrupt_anywhere();

// The engine's question whether to stop. Once it answers true it keeps
// answering true. A token asked on another thread than its maker's never
// calls R and reports no interrupt.
class InterruptToken {
 public:
  InterruptToken() = default;
  InterruptToken(std::shared_ptr<std::atomic<bool>> cancelled, std::function<bool()> poll)
      : cancelled_(std::move(cancelled)), poll_(std::move(poll)) {}
  bool cancelled();

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::function<bool()> poll_;
};

InterruptToken call_token();
InterruptToken streamed_run_token();

}  // namespace quelt::r
