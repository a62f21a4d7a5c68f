// The finish of a run's measurement record: the status stored, and the one
// refusal that says why the execution is not complete, never replacing one
// recorded before.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "application/measurements/run_record_finish.h"
#include "core/application_measurements/application_measurements.h"

namespace quelt {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The rows fix the order of the checks: an earlier refusal wins, then an unfinished execution or
// open stage, then calls without a return. The second row has both later faults and reports the
// execution.
TEST(RunRecordFinish, RecordsTheFirstReasonTheExecutionIsIncomplete) {
  const struct {
    const char* name;
    bool finished;
    bool stage_open;
    // The counts are entered, succeeded, failed and present. Calls are complete when succeeded and
    // failed add up to entered: 1 + 1 matches 2 but not 3. In the saturating row 2^63 + 2^63 would
    // wrap to 0; held at the maximum, it equals the entered count.
    FunctionCallCounts calls;
    std::optional<std::string> earlier;
    std::optional<std::string> refusal;
  } cases[] = {
      {"complete", true, false, {2, 1, 1, true}, std::nullopt, std::nullopt},
      {"not finished, counts off too", false, false, {3, 1, 1, true}, std::nullopt,
       "original_execution_incomplete"},
      {"a stage left open", true, true, {0, 0, 0, false}, std::nullopt,
       "original_execution_incomplete"},
      {"a call not returned", true, false, {3, 1, 1, true}, std::nullopt,
       "original_function_return_incomplete"},
      {"the sum saturates", true, false, {kMax, std::uint64_t{1} << 63, std::uint64_t{1} << 63, true},
       std::nullopt, std::nullopt},
      {"an earlier refusal stays", false, false, {3, 1, 1, true}, "save_count_capacity",
       "save_count_capacity"},
  };
  for (const auto& example : cases) {
    ApplicationMeasurements measurements;
    MeasurementRecord& record = measurements.record;
    record.original_execution_finished = example.finished;
    record.stages.push_back({"preparation", 1, 2, "succeeded"});
    if (example.stage_open) record.stages.push_back({"input", 3, std::nullopt, std::nullopt});
    // One slot is enough to refuse the run; the others keep their defaults.
    record.function_calls[static_cast<std::size_t>(FunctionCallStage::Verification)] =
        example.calls;
    record.refusal = example.earlier;
    finish_source_run_record(measurements, BuildStatus::Accepted);
    EXPECT_EQ(record.refusal, example.refusal) << example.name;
    // The status is stored in every row, also where a refusal is recorded.
    EXPECT_EQ(record.build_accepted, std::optional<bool>(true)) << example.name;
  }
}

// The status has three states: accepted is true, refused is false, and unknown is no value. The
// second finish must therefore clear the false left by the first, not skip the write.
TEST(RunRecordFinish, ASecondFinishStoresTheNewStatus) {
  ApplicationMeasurements measurements;
  measurements.record.original_execution_finished = true;
  finish_source_run_record(measurements, BuildStatus::Refused);
  EXPECT_EQ(measurements.record.build_accepted, std::optional<bool>(false));
  finish_source_run_record(measurements, BuildStatus::Unknown);
  EXPECT_EQ(measurements.record.build_accepted, std::nullopt);
  EXPECT_EQ(measurements.record.refusal, std::nullopt);
}

}  // namespace
}  // namespace quelt
