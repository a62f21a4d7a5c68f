// The observer of one measured owner (a run, or a member of a check): the
// stage events a run reports are recorded in the owner's measurements and
// then passed on as progress. The operation's progress record is shared by
// all its owners; a refused progress event sets its failed flag, which
// stops later events but never the operation.
#pragma once

#include <memory>
#include <string>

#include "application/measurements/measurement_events.h"
#include "core/application_measurements/application_measurements.h"
#include "core/host_port/host_port.h"
#include "core/specification_run/run_observer_port.h"
#include "facade/observers/progress.h"

namespace quelt {

// It also counts the owner's project-function calls: those of the
// activation, and those of execution under the execution stage the run was
// in when it made them.
class OwnerObserver final : public RunObserver, public FunctionCallObserver {
 public:
  OwnerObserver(std::string name, std::shared_ptr<OperationProgress> progress);

  void stage_event(const StageEvent& event) override;
  void partitions_chosen(bool chunked, std::uint64_t keys, std::uint64_t count,
                         std::uint64_t rows) override;
  void partition_started(std::uint64_t number, std::uint64_t rows) override;
  void resource_refused(std::optional<std::uint64_t> required, std::uint64_t limit,
                        std::uint8_t resource, RunStage stage) override;
  void function_call_entered(std::string_view function, HostCallStage stage) override;
  void function_call_returned(std::string_view function, HostCallStage stage,
                              bool succeeded) override;
  // Records the event, then hands it to the progress sink.
  void observe(const MeasurementEvent& event);

  const std::string& name() const { return name_; }
  ApplicationMeasurements& measurements() { return *measurements_; }
  const std::shared_ptr<ApplicationMeasurements>& shared_measurements() const {
    return measurements_;
  }
  const std::shared_ptr<OperationProgress>& progress() const { return progress_; }

 private:
  std::string name_;
  std::shared_ptr<ApplicationMeasurements> measurements_;
  std::shared_ptr<OperationProgress> progress_;
  // The execution stage last begun (its driver code, 0 to 4).
  std::uint8_t execution_stage_ = 1;
};

// The record's phase of a stage the run driver reports.
ApplicationPhase application_phase_of_stage(RunStage stage);

}  // namespace quelt
