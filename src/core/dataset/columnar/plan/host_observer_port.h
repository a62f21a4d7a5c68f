// The host's observer of a run's checkpoints: what the executors ask, at
// each stage a plan observes and between blocks of work, whether the host
// wants the run to stop.
#pragma once

namespace quelt {

struct RowStage;

class HostObserver {
 public:
  virtual ~HostObserver() = default;
  virtual bool stop_at(const RowStage& stage) = 0;
  // Asked before a callback node calls into the host.
  virtual bool stop_requested() = 0;
};

}  // namespace quelt
