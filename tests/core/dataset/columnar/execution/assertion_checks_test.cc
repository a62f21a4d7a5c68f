/*
 * Runs the key checks and the declared dataset checks over small frames and compares their
 * results, the error and the events sent out. Each test sets the plan's declarations before it
 * calls run_assertions, which hands back the status together with the results. A key failure or a
 * failed check of error severity turns the status into an error that carries its own results,
 * while failed warnings show up in the result list alone. The counts mean different things from
 * check to check: rows for some, groups for others.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/execution/assertion_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dataset/columnar/plan/run_events.h"
#include "support/check_plan.h"
#include "support/check_results_json.h"

namespace quelt {
namespace {

using testing::CheckPlanFixture;
using testing::dataset_check_of;
using testing::kCheckF;
using testing::kCheckK;
using testing::kCheckN;
using testing::kCheckS;
using testing::verification_of;

const OwnedCell kGap = Missing{};

OwnedCell assertion_text(const char* value) { return std::string(value); }

class RecordingSink final : public RunEventSink {
 public:
  // Holds copies, so the events can still be compared after the run has returned.
  std::vector<RunEvent> events;
  void run_event(const RunEvent& event) override { events.push_back(event); }
};

// Status and results travel together because the list can be filled even when the run fails.
struct AssertionRun {
  std::expected<void, ExecutionError> status;
  CheckResults results;
};

// The results are filled through a reference while the status is returned, so whatever was written
// before a failure is kept. A test that does not care about events leaves the sink null.
AssertionRun run_assertions(CheckPlanFixture& fixture, RunEventSink* sink = nullptr) {
  AssertionRun outcome;
  const ColumnEvaluationContext context = fixture.context();
  outcome.status = run_assertion_checks(fixture.state(), context, outcome.results, sink);
  return outcome;
}

// Missing keys fail the run, but only once the dataset checks have run
// beside them.
TEST(OutputKeyChecks, MissingKeysFailTheRunOnceTheDatasetChecksRan) {
  // Cells are given column by column, in the order K, S, N, F. The key column has gaps in rows 0
  // and 2.
  CheckPlanFixture fixture({{kGap, std::int64_t{1}, kGap}, {assertion_text("a"), assertion_text("b"), assertion_text("c")},
                            {kGap, kGap, kGap}, {kGap, kGap, kGap}});
  fixture.plan.declarations = {
      dataset_check_of(PlanCheckKind::RowCountIntegerBounds, "rows", check_fields::WholeRowCount{IntegerRowCountBounds{9, 9}})};
  const AssertionRun outcome = run_assertions(fixture);
  ASSERT_FALSE(outcome.status.has_value());
  // The row count check fails as well, with 3 rows against a required 9, yet the error reported is
  // the one about keys.
  const auto* keys = outcome.status.error().get_if<execution_failure::OutputKeys>();
  ASSERT_NE(keys, nullptr);
  // The two missing keys also group together as one repeated key.
  ASSERT_EQ(keys->results.size(), 2u);
  // The id keys[0] names one key column by its position, while plain keys below stands for repeats
  // of the whole key.
  EXPECT_EQ(keys->results[0].id, "keys[0]");
  EXPECT_EQ(keys->results[0].failure_count, 2u);
  EXPECT_EQ(keys->results[0].kind, 293);
  EXPECT_EQ(testing::failing_keys_json(keys->results[0].failing_keys),
            R"([{"key":[null],"row":0},{"key":[null],"row":2}])");
  EXPECT_EQ(keys->results[1].id, "keys");
  // The key results are found in the error alone; this list holds just the dataset check.
  ASSERT_EQ(outcome.results.size(), 1u);
  EXPECT_EQ(outcome.results[0].id, "rows");
  EXPECT_EQ(outcome.results[0].failure_count, 1u);
}

// Missing keys are found alike in a typed column (through its validity), in
// a column of mixed kinds and in a column missing throughout.
TEST(OutputKeyChecks, MissingKeysAreFoundInEveryColumnForm) {
  struct Case {
    const char* name;
    std::vector<OwnedCell> keys;
    std::vector<std::uint64_t> missing;
  };
  // The first and the last case also have repeated missing keys, which may add a second result.
  // The test therefore looks at results[0] alone, where the missing keys are listed.
  const Case cases[] = {
      {"typed", {kGap, std::int64_t{1}, kGap}, {0, 2}},
      {"mixed kinds", {kGap, std::int64_t{1}, assertion_text("a")}, {0}},
      {"missing throughout", {kGap, kGap, kGap}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    CheckPlanFixture fixture({c.keys, {kGap, kGap, kGap}, {kGap, kGap, kGap}, {kGap, kGap, kGap}});
    const AssertionRun outcome = run_assertions(fixture);
    ASSERT_FALSE(outcome.status.has_value()) << c.name;
    const auto* keys = outcome.status.error().get_if<execution_failure::OutputKeys>();
    ASSERT_NE(keys, nullptr) << c.name;
    EXPECT_EQ(keys->results[0].id, "keys[0]") << c.name;
    std::vector<std::uint64_t> rows;
    for (const FailingKey& failing : keys->results[0].failing_keys) rows.push_back(failing.row);
    EXPECT_EQ(rows, c.missing) << c.name;
  }
}

TEST(OutputKeyChecks, ThreeRowsSharingAKeyAreOneDuplicateGroup) {
  CheckPlanFixture fixture({{std::int64_t{5}, std::int64_t{5}, std::int64_t{6}, std::int64_t{5}},
                            {kGap, kGap, kGap, kGap}, {kGap, kGap, kGap, kGap},
                            {kGap, kGap, kGap, kGap}});
  const AssertionRun outcome = run_assertions(fixture);
  ASSERT_FALSE(outcome.status.has_value());
  const auto* keys = outcome.status.error().get_if<execution_failure::OutputKeys>();
  ASSERT_NE(keys, nullptr);
  ASSERT_EQ(keys->results.size(), 1u);
  EXPECT_EQ(keys->results[0].id, "keys");
  // This counts distinct keys, not rows: 5 and 6 make two groups out of four rows. One group
  // repeats, and it is listed once, by its first row.
  EXPECT_EQ(keys->results[0].evaluated, 2u);
  EXPECT_EQ(keys->results[0].failure_count, 1u);
  EXPECT_EQ(testing::failing_keys_json(keys->results[0].failing_keys), R"([{"key":[5],"row":0}])");
  EXPECT_EQ(keys->results[0].kind, 294);
}

// Every dataset check kind over one frame, the results pinned as JSON.
TEST(DatasetChecks, EveryKindDumpsItsResults) {
  CheckPlanFixture fixture(
      {{std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, std::int64_t{3}},
       {assertion_text("a"), assertion_text("b"), assertion_text("a"), kGap},
       {std::int64_t{1}, std::int64_t{1}, kGap, std::int64_t{4}},
       {1.0, kGap, kGap, 2.0}});
  // The condition picks rows 0 and 2, where S is a. Row 0 has N = 1 and passes; row 2 has no N, so
  // the requirement is unknown and the row fails. The count of evaluated rows is still 4, not 2.
  check_fields::Assert asserted;
  asserted.when = verification_of("S = 'a'", {{"S", kCheckS}});
  asserted.require = verification_of("N > 0", {{"N", kCheckN}});
  // One entry for each verification given, here the condition and the requirement; a check with a
  // requirement alone lists one.
  asserted.predicates = {0, 1};
  // K < 3 leaves rows 0 to 2, which form group a with two rows and group b with one. N >= 1 then
  // counts one row in each, since row 2 has no N. Both miss the minimum of 2. Group b also exceeds
  // the fraction, 1 / 1 against 0.9, but still counts as one failure.
  check_fields::GroupedCount grouped;
  grouped.bounds.minimum = "2";
  grouped.bounds.maximum_fraction = 0.9;
  grouped.group_by = std::vector<ColumnId>{ColumnId{kCheckS}};
  grouped.filter = verification_of("N >= 1", {{"N", kCheckN}});
  grouped.when = verification_of("K < 3", {{"K", kCheckK}});
  grouped.predicates = {0, 1};
  // The checks that fail here are all warnings, so the run as a whole succeeds. The upper text
  // bound is larger than a 64-bit integer can hold, and the check must still pass with 4 rows.
  fixture.plan.declarations = {
      dataset_check_of(PlanCheckKind::Assert, "assert", asserted, CheckSeverity::Warning),
      dataset_check_of(PlanCheckKind::ReadOnly, "read", check_fields::ReadOnly{verification_of("N > 0", {{"N", kCheckN}})}),
      dataset_check_of(PlanCheckKind::Unique, "unique",
                       check_fields::Columns{{ColumnId{kCheckS}, ColumnId{kCheckN}, ColumnId{kCheckS}}},
                       CheckSeverity::Warning),
      dataset_check_of(PlanCheckKind::AllOrNone, "aon", check_fields::Columns{{ColumnId{kCheckN}, ColumnId{kCheckF}}},
                       CheckSeverity::Warning),
      dataset_check_of(PlanCheckKind::RowCountIntegerBounds, "rows", check_fields::WholeRowCount{IntegerRowCountBounds{5, std::nullopt}},
                       CheckSeverity::Warning),
      dataset_check_of(PlanCheckKind::RowCountTextBounds, "rows_text",
                       check_fields::WholeRowCount{TextRowCountBounds{"-1", "99999999999999999999"}}),
      dataset_check_of(PlanCheckKind::RowCount, "grouped", grouped, CheckSeverity::Warning)};
  RecordingSink sink;
  const AssertionRun outcome = run_assertions(fixture, &sink);
  ASSERT_TRUE(outcome.status.has_value());
  // The read-only check leaves no entry, so seven declarations give six results. Unique names S
  // twice and still finds four distinct pairs: a missing N keeps row 2 apart from row 0.
  // All-or-none fails row 1 alone, which has N but no F; row 2 lacks both and passes.
  EXPECT_EQ(testing::check_results_json(outcome.results),
            R"({"evaluated_count":null,"id":"assert","failing_keys":[{"key":[2],"row":2}],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":4,"failure_count":1,"total":4,"kind":298}
{"evaluated_count":null,"id":"unique","failing_keys":[],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":4,"failure_count":0,"total":4,"kind":295}
{"evaluated_count":null,"id":"aon","failing_keys":[{"key":[1],"row":1}],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":4,"failure_count":1,"total":4,"kind":297}
{"evaluated_count":null,"id":"rows","failing_keys":[],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":1,"failure_count":1,"total":4,"kind":299}
{"evaluated_count":null,"id":"rows_text","failing_keys":[],"codelist":null,"unexpected_values":null,"group_counts":null,"group_sizes":null,"value_level_matches":null,"evaluated":1,"failure_count":0,"total":4,"kind":299}
{"evaluated_count":null,"id":"grouped","failing_keys":[{"key":["a"],"row":0},{"key":["b"],"row":1}],"codelist":null,"unexpected_values":null,"group_counts":[1,1],"group_sizes":[2,1],"value_level_matches":null,"evaluated":2,"failure_count":2,"total":4,"kind":299}
)");
  // The whole list is compared, so an extra event or a change of order fails the test.
  EXPECT_EQ(sink.events,
            (std::vector<RunEvent>{run_event::PhaseFinished{0, 1}, run_event::PhaseStarted{2},
                                   run_event::PhaseFinished{0, 2}, run_event::PhaseStarted{3}}));
}

TEST(DatasetChecks, UniqueListsEveryRowOfARepeatedGroup) {
  CheckPlanFixture fixture({{std::int64_t{0}, std::int64_t{1}, std::int64_t{2}},
                            {assertion_text("a"), assertion_text("b"), assertion_text("a")},
                            {std::int64_t{1}, std::int64_t{2}, std::int64_t{1}},
                            {kGap, kGap, kGap}});
  fixture.plan.declarations = {dataset_check_of(
      PlanCheckKind::Unique, "unique", check_fields::Columns{{ColumnId{kCheckS}, ColumnId{kCheckN}}},
      CheckSeverity::Warning)};
  const AssertionRun outcome = run_assertions(fixture);
  ASSERT_TRUE(outcome.status.has_value());
  ASSERT_EQ(outcome.results.size(), 1u);
  // Groups are counted but rows are listed: the pairs are (a, 1) twice and (b, 2) once, giving two
  // groups and one failure, with both rows of the repeated pair named. The key check, in contrast,
  // names just the first row.
  EXPECT_EQ(outcome.results[0].evaluated, 2u);
  EXPECT_EQ(outcome.results[0].failure_count, 1u);
  EXPECT_EQ(testing::failing_keys_json(outcome.results[0].failing_keys),
            R"([{"key":[0],"row":0},{"key":[2],"row":2}])");
}

TEST(DatasetChecks, AssertFailsAnUnknownRequire) {
  // Row 1 has no N, so N > 0 is neither true nor false there. A requirement has to be true to
  // pass, so the row is reported.
  CheckPlanFixture fixture({{std::int64_t{0}, std::int64_t{1}}, {kGap, kGap},
                            {std::int64_t{1}, kGap}, {kGap, kGap}});
  check_fields::Assert asserted;
  asserted.require = verification_of("N > 0", {{"N", kCheckN}});
  asserted.predicates = {0};
  fixture.plan.declarations = {dataset_check_of(PlanCheckKind::Assert, "a", asserted, CheckSeverity::Warning)};
  const AssertionRun outcome = run_assertions(fixture);
  ASSERT_TRUE(outcome.status.has_value());
  ASSERT_EQ(outcome.results.size(), 1u);
  EXPECT_EQ(testing::failing_keys_json(outcome.results[0].failing_keys), R"([{"key":[1],"row":1}])");
}

TEST(DatasetChecks, RowCountOverAnEmptyTable) {
  struct Case {
    const char* name;
    CheckFields fields;
    PlanCheckKind kind;
    std::uint64_t evaluated;
    std::uint64_t failures;
  };
  // With no grouping columns the whole table is one group, and that group exists even without
  // rows. Its count of 0 is below the minimum of 1, so one group is evaluated and one fails.
  check_fields::GroupedCount at_least_one;
  at_least_one.bounds.minimum = "1";
  // An empty group has no rows to take a fraction of, and the bound alone must not fail it.
  check_fields::GroupedCount fraction_only;
  fraction_only.bounds.maximum_fraction = 0.5;
  const std::vector<Case> cases = {
      {"whole table, min 1", check_fields::WholeRowCount{IntegerRowCountBounds{1, std::nullopt}},
       PlanCheckKind::RowCountIntegerBounds, 1, 1},
      {"one empty group, min 1", at_least_one, PlanCheckKind::RowCount, 1, 1},
      {"one empty group, max_fraction alone", fraction_only, PlanCheckKind::RowCount, 1, 0},
  };
  for (const Case& entry : cases) {
    // Four columns without cells make a table of zero rows.
    CheckPlanFixture fixture({{}, {}, {}, {}});
    fixture.plan.declarations = {
        dataset_check_of(entry.kind, "rc", entry.fields, CheckSeverity::Warning)};
    const AssertionRun outcome = run_assertions(fixture);
    ASSERT_TRUE(outcome.status.has_value()) << entry.name;
    ASSERT_EQ(outcome.results.size(), 1u) << entry.name;
    EXPECT_EQ(outcome.results[0].evaluated, entry.evaluated) << entry.name;
    EXPECT_EQ(outcome.results[0].failure_count, entry.failures) << entry.name;
  }
}

TEST(DatasetChecks, SeverityIsDecidedOnceAllChecksHaveRun) {
  // A function, so that both fixtures get their own cells with the same two rows.
  const auto frame_columns = [] {
    return std::vector<std::vector<OwnedCell>>{
        {std::int64_t{0}, std::int64_t{1}}, {kGap, kGap}, {kGap, kGap}, {kGap, kGap}};
  };
  // Two rows miss the minimum of 5, but as a warning that leaves the status good. The second check
  // allows 1 to 2 rows and passes, because the upper bound is inclusive.
  CheckPlanFixture warned(frame_columns());
  warned.plan.declarations = {
      dataset_check_of(PlanCheckKind::RowCountIntegerBounds, "warn", check_fields::WholeRowCount{IntegerRowCountBounds{5, std::nullopt}},
                       CheckSeverity::Warning),
      dataset_check_of(PlanCheckKind::RowCountIntegerBounds, "err", check_fields::WholeRowCount{IntegerRowCountBounds{1, 2}})};
  const AssertionRun passed = run_assertions(warned);
  ASSERT_TRUE(passed.status.has_value());
  ASSERT_EQ(passed.results.size(), 2u);
  EXPECT_EQ(passed.results[0].failure_count, 1u);

  // The same miss, now without the warning severity, fails the run. Both results are in the error,
  // which shows that the first failure did not end the loop over the checks.
  CheckPlanFixture failing(frame_columns());
  failing.plan.declarations = {
      dataset_check_of(PlanCheckKind::RowCountIntegerBounds, "err", check_fields::WholeRowCount{IntegerRowCountBounds{5, std::nullopt}}),
      dataset_check_of(PlanCheckKind::RowCountIntegerBounds, "later", check_fields::WholeRowCount{IntegerRowCountBounds{1, 2}})};
  const AssertionRun stopped = run_assertions(failing);
  ASSERT_FALSE(stopped.status.has_value());
  const auto* failure = stopped.status.error().get_if<execution_failure::Verification>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->results.size(), 2u) << "the later check still ran";
}

TEST(DatasetChecks, ACheckpointStopsBeforeItsCheck) {
  CheckPlanFixture fixture({{std::int64_t{0}}, {kGap}, {kGap}, {kGap}});
  fixture.plan.declarations = {
      dataset_check_of(PlanCheckKind::RowCountIntegerBounds, "rows", check_fields::WholeRowCount{IntegerRowCountBounds{}})};
  // The checkpoint's name and the observer's stop_stage have to be the same text, or the run would
  // not stop here.
  fixture.plan.checkpoints = {{"Checks(CheckId(0))", HandlerLevel::Handlers}};
  testing::FakeObserver observer;
  observer.stop_stage = "Checks(CheckId(0))";
  // Replaces the fixture's run with one that has the observer attached, after the plan has its
  // checkpoint.
  fixture.run =
      std::make_unique<RunState>(fixture.plan, fixture.source, std::vector<const RowSource*>{},
                                 nullptr, &observer, HashSeed{3}, engine_reach());
  const AssertionRun outcome = run_assertions(fixture);
  ASSERT_FALSE(outcome.status.has_value());
  // A stop comes back through the same error channel as a failure, and stopped() tells them apart.
  // The empty result list shows that the check itself had not yet run.
  EXPECT_TRUE(outcome.status.error().stopped());
  EXPECT_TRUE(outcome.results.empty());
}

}  // namespace
}  // namespace quelt
