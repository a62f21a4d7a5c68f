/*
 * Writes run events and save attempts into the one MeasurementRecord an ApplicationMeasurements
 * holds, and copies its stages back out as StageSpan values. Each public function that takes the
 * measurements holds a LockedMeasurements for its whole body and reaches the record through it.
 * Events arrive as a variant and are dispatched to a helper or handled in place; times are offsets
 * from the measurements' origin. A measurement that cannot be taken sets the record's refusal, and
 * from then on further events are dropped, while save attempts and the plan are still written.
 */
#include "application/measurements/measurement_events.h"

#include <array>
#include <chrono>
#include <limits>

#include "core/application_measurements/application_measurements.h"
#include "core/internal_error.h"
#include "core/overloaded.h"

namespace quelt {
namespace {

// Counters are compared with this before they grow, so a full one stays at its maximum instead of
// wrapping to 0.
constexpr std::uint64_t kCountMax = std::numeric_limits<std::uint64_t>::max();

// Indexed by the ApplicationPhase code, so the order must follow the enum. Position 9, the
// execution group, is empty to keep the later codes in place.
constexpr std::array<std::string_view, 13> kPhaseNames = {
    "execution_admission", "execution_derivation", "output_keys",   "verification",
    "execution_finished",  "preparation",          "build_service", "activation",
    "input",               "",                     "output_preparation", "composition",
    "finished"};

// Indexed by the resource code of a ResourceRefusal event; reordering it would put wrong names on
// refusals.
constexpr std::array<std::string_view, 7> kRefusalResources = {
    "rows", "cells", "columns", "sources", "output_rows", "output_cells", "output_columns"};

// Nanoseconds since the record's origin; none when the clock reads before
// the origin or the count does not fit.
std::optional<std::uint64_t> origin_offset(const ApplicationMeasurements& measurements) {
  const auto elapsed = std::chrono::steady_clock::now() - measurements.origin;
  // A negative time must be turned away here: converted to unsigned, -1 would read as the largest
  // offset there is.
  if (elapsed.count() < 0) return std::nullopt;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  if (nanos < 0) return std::nullopt;
  return static_cast<std::uint64_t>(nanos);
}

// Observer stage codes 0-4 count in slots 1-5, activation (5) in slot 0.
std::size_t function_slot(std::uint8_t stage) {
  QUELT_CHECK_LT(stage, kFunctionCallStages, "a function stage code is one of six");
  return stage == 5 ? 0 : static_cast<std::size_t>(stage) + 1;
}

// The clock is read before the phase is looked at, so even the two phases that store no offset
// leave a refusal when it fails. ExecutionFinished adds nothing to the record, and Finished only
// sets the flag that finish_source_run_record requires.
void record_stage_entered(const ApplicationMeasurements& measurements, MeasurementRecord& record,
                          ApplicationPhase phase) {
  const std::optional<std::uint64_t> offset = origin_offset(measurements);
  if (!offset) {
    record.refusal = "monotonic_clock_unavailable";
    return;
  }
  if (phase == ApplicationPhase::ExecutionFinished) return;
  if (phase == ApplicationPhase::Finished) {
    record.original_execution_finished = true;
    return;
  }
  // An entry for the group would carry an empty name, which application_phase_of_name cannot turn
  // back into a phase when the stages are copied.
  QUELT_CHECK(phase != ApplicationPhase::Execution, "the execution group is never entered");
  // The entry starts open, without completion time or outcome, until record_stage_completed finds
  // it by its name.
  record.stages.push_back(
      StageMeasurement{std::string(application_phase_name(phase)), *offset, std::nullopt, {}});
  const auto code = static_cast<std::uint8_t>(phase);
  // Marks the slot function_slot would give, so a stage that was entered but called no function
  // still shows as present with zero counts. Verification, code 3, marks slot 4.
  if (code <= 3) record.function_calls[code + 1].present = true;
  if (phase == ApplicationPhase::Activation) record.function_calls[0].present = true;
}

void record_stage_completed(const ApplicationMeasurements& measurements,
                            MeasurementRecord& record, ApplicationPhase phase, bool failed) {
  const std::optional<std::uint64_t> offset = origin_offset(measurements);
  if (!offset) {
    record.refusal = "monotonic_clock_unavailable";
    return;
  }
  const std::string_view name = application_phase_name(phase);
  // Searches from the newest entry and skips completed ones, so a phase entered more than once
  // closes its latest open entry. With preparation closed, input open and preparation open,
  // completing preparation closes the third.
  for (auto stage = record.stages.rbegin(); stage != record.stages.rend(); ++stage) {
    if (stage->phase == name && !stage->completed_ns) {
      stage->completed_ns = *offset;
      stage->outcome = failed ? "failed" : "succeeded";
      return;
    }
  }
  record.refusal = "stage_entry_unavailable";
}

// At the maximum the count is left as it is and the refusal makes the record ignore later events.
bool bump(std::uint64_t& count, MeasurementRecord& record) {
  if (count == kCountMax) {
    record.refusal = "function_count_capacity";
    return false;
  }
  ++count;
  return true;
}

}  // namespace

std::string_view application_phase_name(ApplicationPhase phase) {
  const auto code = static_cast<std::size_t>(phase);
  QUELT_CHECK_LT(code, kPhaseNames.size(), "an application phase code is below 13");
  return kPhaseNames[code];
}

std::optional<ApplicationPhase> application_phase_of_name(std::string_view name) {
  for (std::size_t code = 0; code < kPhaseNames.size(); ++code) {
    // The empty name is skipped, so an empty text gives no phase rather than the execution group.
    if (!kPhaseNames[code].empty() && kPhaseNames[code] == name) {
      return static_cast<ApplicationPhase>(code);
    }
  }
  return std::nullopt;
}

void record_measurement_event(ApplicationMeasurements& measurements,
                              const MeasurementEvent& event) {
  LockedMeasurements locked(measurements);
  MeasurementRecord& record = locked.record();
  // The first refusal freezes what events can change: stages and counts stay as they were when it
  // was set.
  if (record.refusal) return;
  std::visit(
      Overloaded{
          [&](const measurement_event::StageEntered& entered) {
            record_stage_entered(measurements, record, entered.phase);
          },
          [&](const measurement_event::StageCompleted& completed) {
            record_stage_completed(measurements, record, completed.phase, completed.failed);
          },
          [&](const measurement_event::FunctionEntered& entered) {
            FunctionCallCounts& slot = record.function_calls[function_slot(entered.stage)];
            slot.present = true;
            bump(slot.entered, record);
          },
          [&](const measurement_event::FunctionReturned& returned) {
            FunctionCallCounts& slot = record.function_calls[function_slot(returned.stage)];
            // Each return adds to exactly one of the two counts; finish_source_run_record later
            // compares their sum with the calls entered.
            bump(returned.failed ? slot.failed : slot.succeeded, record);
          },
          [&](const measurement_event::ResourceRefusal& refusal) {
            QUELT_CHECK_LT(refusal.resource, kRefusalResources.size(),
                           "a refused resource code is below 7");
            record.classified_refusals.push_back(ClassifiedRefusal{
                std::string(application_phase_name(refusal.phase)),
                std::string(kRefusalResources[refusal.resource]), refusal.limit,
                refusal.required});
          },
          [](const measurement_event::ProgressOnly&) {},
          [&](const measurement_event::Partition& partition) {
            // For a chunked run, zero keys means consecutive chunks and zero rows means no row
            // figure. Keys 2, rows 0, count 4 is stored as key_bounded, 2, none, 4. Otherwise the
            // event's figures are ignored and one whole-table partition is stored. A later event
            // replaces an earlier one.
            if (partition.chunked) {
              record.partitions = PartitionMeasurement{
                  partition.keys == 0 ? "consecutive" : "key_bounded", partition.keys,
                  partition.rows == 0 ? std::nullopt
                                      : std::optional<std::uint64_t>(partition.rows),
                  partition.count};
            } else {
              record.partitions = PartitionMeasurement{"whole_table", 0, std::nullopt, 1};
            }
          },
      },
      event);
}

void begin_save_measurement(ApplicationMeasurements& measurements) {
  LockedMeasurements locked(measurements);
  MeasurementRecord& record = locked.record();
  if (record.save_attempts == kCountMax) {
    record.refusal = "save_count_capacity";
    return;
  }
  // Counted before the clock is read, so an attempt without an entry still uses up its number. If
  // the third attempt gets no time, save_attempts is 3 with two entries, and the next entry is
  // numbered 4.
  ++record.save_attempts;
  const std::optional<std::uint64_t> offset = origin_offset(measurements);
  if (!offset) {
    record.refusal = "monotonic_clock_unavailable";
    return;
  }
  record.saves.push_back(SaveMeasurement{record.save_attempts, *offset, std::nullopt, {}});
}

void complete_save_measurement(ApplicationMeasurements& measurements, std::string_view outcome) {
  LockedMeasurements locked(measurements);
  MeasurementRecord& record = locked.record();
  const std::optional<std::uint64_t> offset = origin_offset(measurements);
  if (!offset) {
    record.refusal = "monotonic_clock_unavailable";
    return;
  }
  // Only the last entry can be completed, and only once, so each completion must follow its own
  // begin_save_measurement.
  if (record.saves.empty() || record.saves.back().completed_ns) {
    record.refusal = "save_entry_unavailable";
    return;
  }
  record.saves.back().completed_ns = *offset;
  record.saves.back().outcome = std::string(outcome);
}

void set_measurement_plan(ApplicationMeasurements& measurements, std::string_view plan) {
  LockedMeasurements locked(measurements);
  locked.record().plan = std::string(plan);
}

std::vector<StageSpan> copy_stage_measurements(ApplicationMeasurements& measurements) {
  LockedMeasurements locked(measurements);
  std::vector<StageSpan> spans;
  spans.reserve(locked.record().stages.size());
  constexpr std::uint64_t kBillion = 1'000'000'000;
  for (const StageMeasurement& stage : locked.record().stages) {
    StageSpan span;
    // An offset of 2,500,000,000 ns becomes 2 seconds and 500,000,000 nanoseconds. The remainder
    // is below one billion, so it fits 32 bits.
    span.entered_seconds = stage.entered_ns / kBillion;
    span.entered_nanos = static_cast<std::uint32_t>(stage.entered_ns % kBillion);
    if (stage.completed_ns) {
      span.completed.emplace(*stage.completed_ns / kBillion,
                             static_cast<std::uint32_t>(*stage.completed_ns % kBillion));
    }
    span.outcome = !stage.outcome ? 2 : *stage.outcome == "succeeded" ? 0 : 1;
    const std::optional<ApplicationPhase> phase = application_phase_of_name(stage.phase);
    // Holds for entries made by record_stage_entered, which takes their names from the same table.
    QUELT_CHECK(phase.has_value(), "a stage entry names an application phase");
    span.phase = *phase;
    spans.push_back(std::move(span));
  }
  return spans;
}

}  // namespace quelt
