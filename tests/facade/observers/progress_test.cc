/*
 * Feeds measurement events to owner observers and checks both results: the progress events that
 * reach a sink, and the timing rows computed from the recorded measurements. Observers made with
 * the same operation progress share its failed flag, so one refusal silences them all while each
 * goes on recording. The timing tests skip the observers and build stage records by hand, then
 * turn them into rows and a public table.
 */
#include "facade/observers/progress.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "facade/observers/owner_observer.h"

namespace quelt {
namespace {

namespace me = measurement_event;

// Keeps every event it is given and refuses those at the listed positions
// (counted from 1).
class RecordingSink final : public ProgressSink {
 public:
  explicit RecordingSink(std::vector<std::size_t> refused = {}) : refused_(std::move(refused)) {}
  std::expected<void, ProgressRefusal> deliver(const ProgressEvent& event) override {
    // The event is stored before the check, so a refused event is kept too and the size after the
    // push is its position counted from 1.
    events.push_back(event);
    for (const std::size_t position : refused_) {
      if (position == events.size()) return std::unexpected(ProgressRefusal{"progress_boundary"});
    }
    return {};
  }
  std::vector<ProgressEvent> events;

 private:
  std::vector<std::size_t> refused_;
};

ProgressEvent stage_event(ProgressKind kind, ProgressPhase phase,
                          std::optional<RunStatus> outcome = std::nullopt) {
  return ProgressEvent{std::nullopt, std::nullopt, "dm", kind, outcome, phase};
}

const std::vector<MeasurementEvent>& observed_run() {
  // One derivation that fails after a successful preparation. The tests replay this same sequence,
  // so a change here shifts their expected events, their row counts and the row index used for the
  // derivation.
  static const std::vector<MeasurementEvent> events = {
      me::StageEntered{ApplicationPhase::Preparation},
      me::StageCompleted{false, ApplicationPhase::Preparation},
      me::StageEntered{ApplicationPhase::BuildService},
      me::StageCompleted{false, ApplicationPhase::BuildService},
      me::StageEntered{ApplicationPhase::ExecutionDerivation},
      me::FunctionEntered{1},
      me::FunctionReturned{false, 1},
      me::ProgressOnly{3, 1000},
      me::Partition{true, 0, 4, 10},
      me::ResourceRefusal{std::nullopt, 5, 0, ApplicationPhase::ExecutionDerivation},
      me::StageCompleted{true, ApplicationPhase::ExecutionDerivation},
      me::StageEntered{ApplicationPhase::OutputPreparation},
      me::StageEntered{ApplicationPhase::Finished},
  };
  return events;
}

TEST(ProgressEvents, ShownPhasesBecomeEventsAfterTheirRecording) {
  const auto sink = std::make_shared<RecordingSink>();
  const auto progress = new_operation_progress(sink);
  OwnerObserver observer("dm", progress);
  for (const MeasurementEvent& event : observed_run()) observer.observe(event);

  // Thirteen observations give six events. The service build, the function calls, the Partition
  // record, the refusal and the Finished stage send nothing; the partition event comes from
  // ProgressOnly{3, 1000}. The true in the derivation's StageCompleted marks a failure, hence the
  // Failed outcome.
  const std::vector<ProgressEvent> expected = {
      stage_event(ProgressKind::Start, ProgressPhase::Preparation),
      stage_event(ProgressKind::End, ProgressPhase::Preparation, RunStatus::Succeeded),
      stage_event(ProgressKind::Start, ProgressPhase::Derivation),
      ProgressEvent{3, 1000, "dm", ProgressKind::Partition, std::nullopt,
                    ProgressPhase::Derivation},
      stage_event(ProgressKind::End, ProgressPhase::Derivation, RunStatus::Failed),
      stage_event(ProgressKind::Start, ProgressPhase::Output),
  };
  EXPECT_EQ(sink->events, expected);
  EXPECT_FALSE(progress->failed.load());

  // The run driver's stage codes reach the same record and events.
  observer.stage_event(stage_event::StageBegun{RunStage::Composition});
  EXPECT_EQ(sink->events.back(), stage_event(ProgressKind::Start, ProgressPhase::Composition));
}

TEST(ProgressEvents, ARefusedEventStopsLaterEventsButNotTheRecording) {
  // Position 1 is the first event of the first observer, the start of its preparation. Its refusal
  // sets the shared flag, so the second observer, which has sent nothing yet, never reaches the
  // sink.
  const auto sink = std::make_shared<RecordingSink>(std::vector<std::size_t>{1});
  const auto progress = new_operation_progress(sink);
  OwnerObserver first("dm", progress);
  OwnerObserver second("ae", progress);
  for (const MeasurementEvent& event : observed_run()) first.observe(event);
  for (const MeasurementEvent& event : observed_run()) second.observe(event);

  ASSERT_EQ(sink->events.size(), 1u);
  EXPECT_TRUE(progress->failed.load());
  for (OwnerObserver* observer : {&first, &second}) {
    const OwnerTimings timings = timing_rows_of_owner(observer->name(), observer->measurements());
    // Preparation, derivation and output give a row each, in that order, so index 1 is the failed
    // derivation. The rows are complete although the sink took part in only one event.
    ASSERT_EQ(timings.rows.size(), 3u) << observer->name();
    EXPECT_EQ(timings.rows[1].outcome, RunStatus::Failed);
    ASSERT_TRUE(timings.partition.has_value());
    EXPECT_EQ(timings.partition->name, observer->name());
    EXPECT_EQ(timings.partition->partition.strategy, "consecutive");
  }
}

TEST(ProgressEvents, WithoutASinkNothingIsSent) {
  // A null sink is a valid setting: nothing is delivered, the failed flag stays clear and the
  // timings are recorded as usual.
  const auto progress = new_operation_progress(nullptr);
  OwnerObserver observer("dm", progress);
  for (const MeasurementEvent& event : observed_run()) observer.observe(event);
  EXPECT_FALSE(progress->failed.load());
  EXPECT_EQ(timing_rows_of_owner("dm", observer.measurements()).rows.size(), 3u);
}

// The run driver's partition starts and refusals reach the record and the
// sink: a partition start is a partition event of the derivation, a refusal
// only a classified refusal of the phase it was met in.
TEST(ProgressEvents, PartitionStartsAreShownAndRefusalsRecorded) {
  const auto sink = std::make_shared<RecordingSink>();
  OwnerObserver observer("dm", new_operation_progress(sink));
  observer.partition_started(2, 300);
  // The arguments are the required amount, the limit, a resource code and the stage. Code 4 is
  // recorded as output_rows and code 2 as columns; a required amount that is not known stays empty
  // in the record.
  observer.resource_refused(std::nullopt, 10'000'000, 4, RunStage::ExecutionDerivation);
  observer.resource_refused(1'025, 1'024, 2, RunStage::ExecutionAdmission);
  EXPECT_EQ(sink->events, (std::vector<ProgressEvent>{ProgressEvent{
                              2, 300, "dm", ProgressKind::Partition, std::nullopt,
                              ProgressPhase::Derivation}}));
  // The list below is a reference into the locked record, so this lock has to stay in scope for as
  // long as the list is read.
  LockedMeasurements locked(observer.measurements());
  const std::vector<ClassifiedRefusal>& refusals = locked.record().classified_refusals;
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0].phase, "execution_derivation");
  EXPECT_EQ(refusals[0].resource, "output_rows");
  EXPECT_EQ(refusals[0].limit, 10'000'000u);
  EXPECT_EQ(refusals[0].required, std::nullopt);
  EXPECT_EQ(refusals[1].phase, "execution_admission");
  EXPECT_EQ(refusals[1].resource, "columns");
  EXPECT_EQ(refusals[1].required, 1'025u);
}

StageMeasurement stage_at(std::string phase, std::uint64_t entered,
                          std::optional<std::uint64_t> completed,
                          std::optional<std::string> outcome) {
  return StageMeasurement{std::move(phase), entered, completed, std::move(outcome)};
}

TEST(Timings, RowsOfTheShownPhasesWithExactMilliseconds) {
  ApplicationMeasurements measurements;
  // Times are nanosecond counts. Preparation starts at 1,500,000,000, which is {1, 500'000'000},
  // and lasts 3,623,456,789 - 1,500,000,000 = 2,123,456,789, which is {2, 123'456'789}. The
  // build_service stage is not a shown phase, so five stages give four rows.
  measurements.record.stages = {
      stage_at("preparation", 1'500'000'000, 3'623'456'789, "succeeded"),
      stage_at("build_service", 3, 4, "succeeded"),
      stage_at("execution_derivation", 2'123'456'789, std::nullopt, std::nullopt),
      stage_at("output_preparation", 1, 0, "refused"),
      stage_at("composition", 0, 1, "succeeded"),
  };
  const OwnerTimings timings = timing_rows_of_owner("dm", measurements);
  EXPECT_EQ(timings.partition, std::nullopt);
  const std::vector<TimingRow> expected = {
      {"dm", {1, 500'000'000}, MeasuredDuration{2, 123'456'789}, RunStatus::Succeeded,
       ProgressPhase::Preparation},
      {"dm", {2, 123'456'789}, std::nullopt, std::nullopt, ProgressPhase::Derivation},
      // Completed before it began: no negative time; any outcome but
      // "succeeded" shows as failed.
      {"dm", {0, 1}, MeasuredDuration{0, 0}, RunStatus::Failed, ProgressPhase::Output},
      {"dm", {0, 0}, MeasuredDuration{0, 1}, RunStatus::Succeeded, ProgressPhase::Composition},
  };
  EXPECT_EQ(timings.rows, expected);

  const PublicTable table = timings_table(timings.rows);
  ASSERT_EQ(table.names(), (std::vector<std::string>{"name", "phase", "started_ms", "elapsed_ms",
                                                     "outcome"}));
  const auto texts = [&](std::size_t column) {
    std::vector<std::optional<std::string>> cells;
    for (std::uint64_t row = 0; row < table.rows(); ++row) {
      // A missing cell becomes an empty optional here, which keeps it apart from an empty text.
      const auto cell = text_cell_at(table.columns()[column].text(), row);
      cells.push_back(cell ? std::optional<std::string>(*cell) : std::nullopt);
    }
    return cells;
  };
  const auto floats = [&](std::size_t column) {
    std::vector<std::optional<double>> cells;
    for (std::uint64_t row = 0; row < table.rows(); ++row) {
      cells.push_back(value_cell_at(table.columns()[column].float64_values(), row));
    }
    return cells;
  };
  using Texts = std::vector<std::optional<std::string>>;
  using Floats = std::vector<std::optional<double>>;
  EXPECT_EQ(texts(0), (Texts{"dm", "dm", "dm", "dm"}));
  EXPECT_EQ(texts(1), (Texts{"preparation", "derivation", "output", "composition"}));
  // Exact doubles: the last is the formula's result, not 1e-06.
  EXPECT_EQ(floats(2), (Floats{1500.0, 2123.456789, 1.0000000000000002e-06, 0.0}));
  // The derivation has no completion, so its elapsed cell is missing rather than zero. The output
  // row's zero is a real value, from the completion that precedes its start.
  EXPECT_EQ(floats(3), (Floats{2123.456789, std::nullopt, 0.0, 1.0000000000000002e-06}));
  EXPECT_EQ(texts(4), (Texts{"succeeded", std::nullopt, "failed", "succeeded"}));
}

TEST(Timings, NoRowsStillGiveTheFiveColumns) {
  const PublicTable table = timings_table({});
  EXPECT_EQ(table.rows(), 0u);
  EXPECT_EQ(table.names().size(), 5u);
}

}  // namespace
}  // namespace quelt
