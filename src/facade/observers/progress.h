// Progress as the host sees it: the events a measured owner's phases send
// to the host's progress sink (facade/progress_sink_port.h) while an operation
// runs, and the timings table of the phases afterwards. Both know nine
// phases; the record's build_service, execution_finished and finished
// phases have neither events nor rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/measurements/measurement_events.h"
#include "core/application_measurements/application_measurements.h"
#include "core/diagnostic/engine_refusal.h"
#include "facade/host/progress_sink_port.h"
#include "facade/host/run_status.h"

namespace quelt {

class ProgressSink;
class PublicTable;

// The progress of one operation, shared by all its owners; a refused
// progress event sets its failed flag, which stops later events but never
// the operation.
struct OperationProgress {
  std::shared_ptr<ProgressSink> sink;
  std::atomic<bool> failed{false};
  // The host's words on the first refused event.
  std::mutex cause_lock;
  std::string cause;
};

std::shared_ptr<OperationProgress> new_operation_progress(std::shared_ptr<ProgressSink> sink);

// Nothing for the phases that are not shown.
std::optional<ProgressPhase> progress_phase_of(ApplicationPhase phase);

// The event's progress form for the owner `name`: stage entries and
// completions of the shown phases, and progress reports as partitions.
std::optional<ProgressEvent> progress_form(std::string_view name, const MeasurementEvent& event);

// Delivers the event unless the operation has no sink or an earlier event
// was refused; a refusal sets the operation's failed flag for good and keeps
// the host's cause.
void send_progress_event(OperationProgress& progress, const ProgressEvent& event);

// The operation's refusal of its failed progress delivery in `step`, with
// the host's cause when it gave one.
Diagnostic progress_failure_diagnostic(OperationProgress& progress, FailureStep step);

// Seconds, and nanoseconds below one second.
struct MeasuredDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const MeasuredDuration&, const MeasuredDuration&) = default;
};

// ((nanos / 1e9) + seconds) * 1000 in double precision, in that order.
double duration_milliseconds(MeasuredDuration duration);

struct TimingRow {
  std::string name;
  // From the owner's clock origin.
  MeasuredDuration started;
  // Absent while the phase is open; zero when it completed before it began.
  std::optional<MeasuredDuration> elapsed;
  std::optional<RunStatus> outcome;
  ProgressPhase phase = ProgressPhase::Preparation;
  friend bool operator==(const TimingRow&, const TimingRow&) = default;
};

struct OwnerPartition {
  std::string name;
  PartitionMeasurement partition;
};

struct OwnerTimings {
  std::vector<TimingRow> rows;
  std::optional<OwnerPartition> partition;
};

// The owner's shown phases in stage order, from one snapshot of its record.
OwnerTimings timing_rows_of_owner(std::string_view name, ApplicationMeasurements& measurements);

// The columns "name", "phase", "started_ms", "elapsed_ms", "outcome".
PublicTable timings_table(const std::vector<TimingRow>& rows);

}  // namespace quelt
