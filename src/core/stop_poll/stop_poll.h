// How work that holds no run state of its own (the decoding of one input,
// the sort of a run's rows) learns that the host asked the call to stop:
// through the poll the calling thread has installed, asked between blocks
// of work, so that a break takes effect within a fraction of a second
// however large one input or one table is.
//
// A poll is installed only by a caller that, once the work returns, turns a
// stop into the call's cancellation: work that stops early may return a
// result cut short, which that caller never hands on.
#pragma once

#include <cstdint>

#include "core/stop_poll/stop_poll_port.h"

namespace quelt {

// Installs `poll` (null: none) for the calling thread while it lives and
// restores the one it displaced.
class StopPollScope {
 public:
  explicit StopPollScope(StopPoll* poll);
  ~StopPollScope();
  StopPollScope(const StopPollScope&) = delete;
  StopPollScope& operator=(const StopPollScope&) = delete;

 private:
  StopPoll* displaced_;
};

// Whether the calling thread's poll asks to stop; false without one.
bool stop_polled();

// Rows of work between two questions to the poll in a loop that asks per row.
inline constexpr std::uint32_t kStopPollRows = 16'384;
// Rows between two questions in a loop that evaluates an expression row by
// row: a row that reads lookups may take tens of microseconds.
inline constexpr std::uint32_t kStopPollEvaluatedRows = 256;
// Rows between two questions in a loop that copies rows in bulk (a few
// milliseconds of copying).
inline constexpr std::uint64_t kStopPollBulkRows = std::uint64_t{16} * kStopPollRows;

// Counts units of work and asks the poll once per `every` of them.
class StopPollCountdown {
 public:
  explicit StopPollCountdown(std::uint32_t every = kStopPollRows) : every_(every), left_(every) {}
  // True when the poll, asked now that another `every` units are done,
  // answers stop.
  bool tick() {
    if (--left_ != 0) return false;
    left_ = every_;
    return stop_polled();
  }

 private:
  std::uint32_t every_;
  std::uint32_t left_;
};

}  // namespace quelt
