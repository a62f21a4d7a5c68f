// How one measured owner's record is filled: the stage, function-call,
// refusal and partition events its run observer passes on, the save
// attempts of a planned save, and the plans holder's outcome. Recording
// never fails the operation it measures: a measurement that cannot be
// taken leaves one refusal text on the record instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/specification_run/run_observer_port.h"

namespace quelt {

struct ApplicationMeasurements;

// The phases a record names. The five execution sub-phases share the low
// codes; code 9 (the execution group) is never recorded. Up to Input the
// phases are the run's stages under the stages' own codes.
enum class ApplicationPhase : std::uint8_t {
  ExecutionAdmission = std::to_underlying(RunStage::ExecutionAdmission),
  ExecutionDerivation = std::to_underlying(RunStage::ExecutionDerivation),
  OutputKeys = std::to_underlying(RunStage::OutputKeys),
  Verification = std::to_underlying(RunStage::Verification),
  ExecutionFinished = std::to_underlying(RunStage::ExecutionFinished),
  Preparation = std::to_underlying(RunStage::Preparation),
  BuildService = std::to_underlying(RunStage::BuildService),
  Activation = std::to_underlying(RunStage::Activation),
  Input = std::to_underlying(RunStage::Input),
  Execution = 9,
  OutputPreparation = 10,
  Composition = 11,
  Finished = 12,
};

// "execution_admission", …, "finished"; the execution group has no name.
std::string_view application_phase_name(ApplicationPhase phase);
std::optional<ApplicationPhase> application_phase_of_name(std::string_view name);

// Observer events by what they carry. The function stage code counts the
// execution sub-phases 0-4 and activation as 5.
namespace measurement_event {
struct StageEntered {
  ApplicationPhase phase = ApplicationPhase::Preparation;
};
struct StageCompleted {
  bool failed = false;
  ApplicationPhase phase = ApplicationPhase::Preparation;
};
struct FunctionEntered {
  std::uint8_t stage = 0;
};
struct FunctionReturned {
  bool failed = false;
  std::uint8_t stage = 0;
};
struct ResourceRefusal {
  std::optional<std::uint64_t> required;
  std::uint64_t limit = 0;
  // 0-6: rows, cells, columns, sources, output_rows, output_cells,
  // output_columns.
  std::uint8_t resource = 0;
  ApplicationPhase phase = ApplicationPhase::Preparation;
};
struct ProgressOnly {
  std::uint64_t number = 0;
  std::uint64_t rows = 0;
};
struct Partition {
  bool chunked = false;
  std::uint64_t keys = 0;
  std::uint64_t count = 0;
  std::uint64_t rows = 0;
};
}  // namespace measurement_event

using MeasurementEvent =
    std::variant<measurement_event::StageEntered, measurement_event::StageCompleted,
                 measurement_event::FunctionEntered, measurement_event::FunctionReturned,
                 measurement_event::ResourceRefusal, measurement_event::ProgressOnly,
                 measurement_event::Partition>;

// Ignored once the record holds a refusal.
void record_measurement_event(ApplicationMeasurements& measurements,
                              const MeasurementEvent& event);

// Counts an attempt and opens its save entry, whatever refusal is held.
void begin_save_measurement(ApplicationMeasurements& measurements);
// Completes the last save entry with "succeeded", "failed" or "refused".
void complete_save_measurement(ApplicationMeasurements& measurements, std::string_view outcome);
// "reused", "compiled" or "refused", replacing an earlier one.
void set_measurement_plan(ApplicationMeasurements& measurements, std::string_view plan);

// One stage entry as the timings read it: offsets split into seconds and
// nanoseconds, the outcome as 0 succeeded, 1 any other text, 2 absent.
struct StageSpan {
  std::uint64_t entered_seconds = 0;
  std::uint32_t entered_nanos = 0;
  std::optional<std::pair<std::uint64_t, std::uint32_t>> completed;
  std::uint8_t outcome = 2;
  ApplicationPhase phase = ApplicationPhase::Preparation;
};
std::vector<StageSpan> copy_stage_measurements(ApplicationMeasurements& measurements);

}  // namespace quelt
