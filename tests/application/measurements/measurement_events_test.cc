// Observer events recorded in a measurement record: stage entries opened and
// completed, function counts per slot, refusals, partitions, and save
// attempts that go on after the record holds a refusal.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "application/measurements/measurement_events.h"
#include "core/application_measurements/application_measurements.h"

namespace quelt {
namespace {

namespace event = measurement_event;

// Returns a copy made while the lock is held, so the assertions read a fixed state and hold no
// lock. A later event does not alter a snapshot already taken, which is why the tests take a new
// one after further events.
MeasurementRecord snapshot(ApplicationMeasurements& measurements) {
  LockedMeasurements locked(measurements);
  return locked.record();
}

TEST(MeasurementEvents, StagesOpenAndCompleteTheLatestEntryOfTheirName) {
  ApplicationMeasurements measurements;
  // Two entries of the same phase are opened on purpose. With a single one the test could not tell
  // the latest entry from the first.
  record_measurement_event(measurements, event::StageEntered{ApplicationPhase::Preparation});
  record_measurement_event(measurements, event::StageEntered{ApplicationPhase::Preparation});
  // The leading true stands for failure: entry 1 gets the outcome "failed", while entry 0 stays
  // open without a completion time.
  record_measurement_event(measurements, event::StageCompleted{true, ApplicationPhase::Preparation});
  // No entry for execution_finished; finished only sets its flag.
  record_measurement_event(measurements, event::StageEntered{ApplicationPhase::ExecutionFinished});
  record_measurement_event(measurements, event::StageEntered{ApplicationPhase::Finished});
  MeasurementRecord record = snapshot(measurements);
  // Four stage entries were sent, but two of them add nothing to the list, so the size is 2. The
  // assertion is fatal because the next lines index the list.
  ASSERT_EQ(record.stages.size(), 2u);
  EXPECT_FALSE(record.stages[0].completed_ns);
  EXPECT_EQ(record.stages[1].outcome, "failed");
  EXPECT_TRUE(record.original_execution_finished);
  EXPECT_FALSE(record.refusal);

  const std::vector<StageSpan> spans = copy_stage_measurements(measurements);
  ASSERT_EQ(spans.size(), 2u);
  // The open entry has no outcome and gives code 2; the failed one gives 1.
  EXPECT_EQ(spans[0].outcome, 2);
  EXPECT_EQ(spans[1].outcome, 1);
  EXPECT_EQ(spans[1].phase, ApplicationPhase::Preparation);

  // Completing a phase never entered refuses, and later stage events are
  // ignored while saves still record.
  record_measurement_event(measurements, event::StageCompleted{false, ApplicationPhase::Input});
  record_measurement_event(measurements, event::StageEntered{ApplicationPhase::Input});
  begin_save_measurement(measurements);
  complete_save_measurement(measurements, "succeeded");
  record = snapshot(measurements);
  // The first reason stays, and the Input entry sent after it was dropped, so the list still has
  // its 2 stages. The save made after the refusal is stored as attempt 1.
  EXPECT_EQ(record.refusal, "stage_entry_unavailable");
  EXPECT_EQ(record.stages.size(), 2u);
  ASSERT_EQ(record.saves.size(), 1u);
  EXPECT_EQ(record.saves[0].attempt, 1u);
  EXPECT_EQ(record.saves[0].outcome, "succeeded");

  // A second completion of the one save entry.
  complete_save_measurement(measurements, "failed");
  // Unlike the stage event above, this replaces the refusal already held:
  // "stage_entry_unavailable" gives way to the save's own reason.
  EXPECT_EQ(snapshot(measurements).refusal, "save_entry_unavailable");
}

TEST(MeasurementEvents, CountsCallsPerSlotAndRecordsRefusalsAndPartitions) {
  ApplicationMeasurements measurements;
  // Stage code 5 is activation, slot 0; code 1 (derivation) is slot 2.
  record_measurement_event(measurements, event::FunctionEntered{5});
  // The flag comes first here too and means failure: false counts as succeeded in slot 0, and true
  // below counts as failed in slot 2.
  record_measurement_event(measurements, event::FunctionReturned{false, 5});
  record_measurement_event(measurements, event::FunctionEntered{1});
  record_measurement_event(measurements, event::FunctionReturned{true, 1});
  // Entering the stage is enough to mark slot 4 as present, with no function call sent for it.
  record_measurement_event(measurements, event::StageEntered{ApplicationPhase::Verification});
  record_measurement_event(
      measurements, event::ResourceRefusal{std::nullopt, 1024, 2, ApplicationPhase::Input});
  // A resource refusal goes into its own list and does not stop recording, so this event is still
  // stored. With the flag false, the 3 is not taken as the count: a whole table is recorded as 1
  // partition without rows.
  record_measurement_event(measurements, event::Partition{false, 3, 9, 100});
  MeasurementRecord record = snapshot(measurements);
  EXPECT_EQ(record.function_calls[0].entered, 1u);
  EXPECT_EQ(record.function_calls[0].succeeded, 1u);
  EXPECT_EQ(record.function_calls[2].failed, 1u);
  EXPECT_TRUE(record.function_calls[4].present);  // verification entered
  EXPECT_FALSE(record.function_calls[1].present);
  ASSERT_EQ(record.classified_refusals.size(), 1u);
  EXPECT_EQ(record.classified_refusals[0].resource, "columns");
  EXPECT_EQ(record.classified_refusals[0].phase, "input");
  ASSERT_TRUE(record.partitions);
  EXPECT_EQ(record.partitions->strategy, "whole_table");
  EXPECT_EQ(record.partitions->count, 1u);
  EXPECT_FALSE(record.partitions->rows);

  // A second partition event replaces the strategy stored by the first.
  record_measurement_event(measurements, event::Partition{true, 2, 9, 100});
  EXPECT_EQ(snapshot(measurements).partitions->strategy, "key_bounded");

  {
    // The counter is set by hand because no test could send that many events. The inner scope ends
    // the lock before the next event is recorded.
    LockedMeasurements locked(measurements);
    locked.record().function_calls[0].entered = std::numeric_limits<std::uint64_t>::max();
  }
  // One more entry would wrap the 64-bit count from its maximum to 0; it is refused instead.
  record_measurement_event(measurements, event::FunctionEntered{5});
  EXPECT_EQ(snapshot(measurements).refusal, "function_count_capacity");
}

TEST(MeasurementEvents, StageSpansSplitNanosecondsAndClassifyOutcomes) {
  // Code 0 needs the exact text "succeeded". A capital letter, a trailing space or an empty text
  // gives 1, and no outcome at all gives 2. Times split at whole seconds: 1'500'000'000 is 1
  // second and 500'000'000 nanoseconds, while 999'999'999 stays at 0 seconds.
  const struct {
    std::uint64_t entered_ns;
    std::optional<std::uint64_t> completed_ns;
    std::optional<std::string> outcome;
    std::uint64_t seconds;
    std::uint32_t nanos;
    std::uint8_t code;
  } cases[] = {
      {1'500'000'000, 2'000'000'001, "succeeded", 1, 500'000'000, 0},
      {999'999'999, std::nullopt, "Succeeded", 0, 999'999'999, 1},
      {0, 0, "succeeded ", 0, 0, 1},
      {0, 0, "", 0, 0, 1},
      {0, std::nullopt, std::nullopt, 0, 0, 2},
  };
  ApplicationMeasurements measurements;
  for (const auto& example : cases) {
    // Entries are written straight into the record, since stage events take no times or outcome
    // text from the caller.
    measurements.record.stages.push_back(
        StageMeasurement{"preparation", example.entered_ns, example.completed_ns, example.outcome});
  }
  const std::vector<StageSpan> spans = copy_stage_measurements(measurements);
  ASSERT_EQ(spans.size(), std::size(cases));
  for (std::size_t at = 0; at < spans.size(); ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(spans[at].entered_seconds, cases[at].seconds);
    EXPECT_EQ(spans[at].entered_nanos, cases[at].nanos);
    EXPECT_EQ(spans[at].completed.has_value(), cases[at].completed_ns.has_value());
    EXPECT_EQ(spans[at].outcome, cases[at].code);
  }
  // The loop checks just whether a completion exists. This checks its split: 2'000'000'001 is 2
  // seconds and 1 nanosecond.
  EXPECT_EQ(spans[0].completed, (std::pair<std::uint64_t, std::uint32_t>{2, 1}));
}

}  // namespace
}  // namespace quelt
