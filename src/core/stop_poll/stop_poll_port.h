// What long work asks, between blocks of work, whether the host wants the
// call to stop; the caller that installs one for its thread (stop_poll.h)
// turns a stop into the call's cancellation.
#pragma once

namespace quelt {

class StopPoll {
 public:
  // Whether to stop; once it answers true it keeps answering true.
  virtual bool stop_requested() = 0;

 protected:
  ~StopPoll() = default;
};

}  // namespace quelt
