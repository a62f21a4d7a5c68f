// A stop poll for tests: answers stop from its `stop_from`th question on and
// counts the questions.
#pragma once

#include <cstdint>

#include "core/stop_poll/stop_poll.h"

namespace quelt::testing {

class CountingStopPoll final : public StopPoll {
 public:
  explicit CountingStopPoll(std::uint64_t stop_from) : stop_from_(stop_from) {}
  bool stop_requested() override { return ++asked >= stop_from_; }
  std::uint64_t asked = 0;

 private:
  std::uint64_t stop_from_;
};

}  // namespace quelt::testing
