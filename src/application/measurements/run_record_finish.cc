/*
 * Closes a run's record by storing the build's answer and then checking the stages before the
 * function counts, so that of the two reasons for an incomplete run only the first is kept.
 */
#include "application/measurements/run_record_finish.h"

#include <algorithm>
#include <limits>

#include "core/application_measurements/application_measurements.h"

namespace quelt {
namespace {

void refuse_once(MeasurementRecord& record, const char* refusal) {
  if (!record.refusal) record.refusal = refusal;
}

// The calls of a stage returned when every one entered succeeded or
// failed; the sum saturates.
bool calls_returned(const FunctionCallCounts& counts) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Without the saturation, a sum such as the maximum minus 1 plus 2 would wrap to 0 and match a
  // stage that entered no calls.
  const std::uint64_t returned =
      counts.succeeded > kMax - counts.failed ? kMax : counts.succeeded + counts.failed;
  return counts.entered == returned;
}

}  // namespace

void finish_source_run_record(ApplicationMeasurements& measurements, BuildStatus status) {
  LockedMeasurements locked(measurements);
  MeasurementRecord& record = locked.record();
  record.build_accepted = status == BuildStatus::Unknown
                              ? std::nullopt
                              : std::optional<bool>(status == BuildStatus::Accepted);
  const bool stage_open =
      std::any_of(record.stages.begin(), record.stages.end(),
                  [](const StageMeasurement& stage) { return !stage.completed_ns; });
  // An empty stage list has no open stage, so the finished flag is needed as well.
  if (!record.original_execution_finished || stage_open) {
    refuse_once(record, "original_execution_incomplete");
  }
  // Slots never used pass, since 0 entered equals 0 returned.
  if (!std::all_of(record.function_calls.begin(), record.function_calls.end(), calls_returned)) {
    refuse_once(record, "original_function_return_incomplete");
  }
}

}  // namespace quelt
