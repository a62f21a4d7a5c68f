// The run observer: the host's view of the stages a run goes through. Each
// stage reports when it begins and when it ends, and whether it failed.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

namespace quelt {

// The stages by the codes the observer receives.
enum class RunStage : std::uint8_t {
  ExecutionAdmission = 0,
  ExecutionDerivation = 1,
  OutputKeys = 2,
  Verification = 3,
  ExecutionFinished = 4,
  Preparation = 5,
  BuildService = 6,
  Activation = 7,
  Input = 8,
  OutputPreparation = 9,
  Composition = 10,
  Finished = 11,
};

namespace stage_event {
struct StageBegun {
  RunStage stage = RunStage::Input;
  friend bool operator==(const StageBegun&, const StageBegun&) = default;
};
struct StageEnded {
  bool failed = false;
  RunStage stage = RunStage::Input;
  friend bool operator==(const StageEnded&, const StageEnded&) = default;
};
}  // namespace stage_event

using StageEvent = std::variant<stage_event::StageBegun, stage_event::StageEnded>;

class RunObserver {
 public:
  virtual void stage_event(const StageEvent& event) = 0;
  // How the execution cut its driver rows: into `count` chunks bounded by
  // `keys` partition keys (consecutive ones for none) of `rows` rows asked
  // for, or not at all.
  virtual void partitions_chosen(bool /*chunked*/, std::uint64_t /*keys*/,
                                 std::uint64_t /*count*/, std::uint64_t /*rows*/) {}
  // A chunk or partition about to run: its number, counted from 1, and its
  // rows.
  virtual void partition_started(std::uint64_t /*number*/, std::uint64_t /*rows*/) {}
  // A resource limit that refused the execution in `stage`: the amount
  // asked for (absent when it overflowed or was not known), the limit and
  // the resource (0-6: rows, cells, columns, sources, output_rows,
  // output_cells, output_columns).
  virtual void resource_refused(std::optional<std::uint64_t> /*required*/,
                                std::uint64_t /*limit*/, std::uint8_t /*resource*/,
                                RunStage /*stage*/) {}

 protected:
  ~RunObserver() = default;
};

}  // namespace quelt
