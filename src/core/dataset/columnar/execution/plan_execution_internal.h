// What the row-phase and the partition-scan executors share: the sink that
// tracks the run's phase, the run state over the driver rows, the settling
// of a result, and the loop that runs the chunks as partitions and merges
// them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <variant>
#include <vector>

#include "core/dataset/columnar/execution/plan_execution.h"
#include "core/dataset/columnar/plan/run_events.h"
#include "core/dataset/row_cut.h"

namespace quelt {

// Passes the run's events on and keeps the phase of the latest phase start
// other than the output phase: the phase the final phase end reports, also
// when a check runner started it.
class PhaseTrackingSink final : public RunEventSink {
 public:
  explicit PhaseTrackingSink(RunEventSink* inner) : inner_(inner) {}

  void run_event(const RunEvent& event) override {
    if (const auto* started = std::get_if<run_event::PhaseStarted>(&event)) {
      if (started->phase != static_cast<std::uint8_t>(RunPhase::Output)) phase_ = started->phase;
    }
    if (inner_ != nullptr) inner_->run_event(event);
  }
  void start(RunPhase phase) { run_event(run_event::PhaseStarted{static_cast<std::uint8_t>(phase)}); }
  void finish(bool failed, std::uint8_t phase) {
    run_event(run_event::PhaseFinished{failed ? std::uint8_t{1} : kPhaseSucceeded, phase});
  }
  std::uint8_t phase() const { return phase_; }

 private:
  RunEventSink* inner_;
  std::uint8_t phase_ = 0;
};

// The rows of one chunk. `runs` is false for a chunk that a failure in an
// earlier chunk keeps from running: its rows are not read. An error ends
// the run with it.
class ChunkRowProvider {
 public:
  virtual std::expected<std::unique_ptr<RowSource>, ExecutionError> chunk_rows(const RowRange& range,
                                                                               bool runs) = 0;
  // Every driver row as one source, when the provider holds them whole;
  // none when it decodes each chunk on its own.
  virtual const RowSource* whole_rows() const { return nullptr; }

 protected:
  ~ChunkRowProvider() = default;
};

// The run state over `driver`, which stands for every driver row.
RunState new_plan_run(const PlanView& plan, const PlanRunInputs& inputs, const RowSource& driver);

// The last events of a run. A stop, asked for at any point, wins over the
// outcome and leaves no counts and no findings.
ExecutionResult settle_plan_result(PhaseTrackingSink& sink, bool stopped, ExecutionResult result);

// The run ends with `error` before any chunk ran.
ExecutionResult fail_plan_run(const PlanView& plan, RunState& main, PhaseTrackingSink& sink,
                              ExecutionError error);

// After admission, with the row cap set on `main`: runs every chunk as a
// marked partition, merges the runs and settles the result.
ExecutionResult run_plan_chunks(const PlanView& plan, const PlanRunInputs& inputs, RunState& main,
                                PhaseTrackingSink& sink, std::uint64_t key_count,
                                const std::vector<RowRange>& chunks, ChunkRowProvider& rows);

}  // namespace quelt
