/*
 * Checks that a plan run in partitions and merged gives what the same plan gives in one run: the
 * same frame, findings, handler report and first failure. `run_plain` makes the reference run, and
 * `run_partitioned` admits the plan once, executes each slice of the lab rows and hands the
 * collected runs to `execute_partition`. Both return a `RunResult`, so the tests compare field by
 * field. Other tests feed hand-made findings, row counts and snapshots to the merge to reach cases
 * that the small tables do not produce.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/execution/partitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/dataset/columnar/plan/admission.h"
#include "core/dataset/columnar/execution/assertion_checks.h"
#include "core/dataset/columnar/plan/check_declarations.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/columnar/grouping/windows.h"
#include "core/expression/binder.h"
#include "core/internal_error.h"
#include "core/value/number_text.h"
#include "support/fake_plan_view.h"
#include "support/fake_run_ports.h"
#include "support/lab_partition_plan.h"

namespace quelt {
namespace {

using testing::FakeBinding;
using testing::FakePlanView;
using testing::FakeRowSource;
using testing::FakeTemplate;
using testing::lab_rows;
using testing::part_frame;
using testing::PartitionPlan;
using testing::subject_rows;

// `frame` stays empty when the run failed, while findings and report are filled for a run that got
// past admission. Only `run_partitioned` fills `intermediate_findings`.
struct RunResult {
  std::string frame;
  CheckResults findings;
  std::vector<HandlerUse> report;
  std::optional<ExecutionError> failure;
  std::vector<IntermediateFinding> intermediate_findings;
};

RunResult run_plain(const FakePlanView& plan, const FakeRowSource& lab, const FakeRowSource& subjects) {
  RunState run(plan, lab, {&subjects}, nullptr, nullptr, HashSeed{21}, engine_reach());
  Frame frame = new_frame_builder(plan.output_columns.size());
  std::vector<TemplateRecord> records;
  const RowSource* const extras[] = {&subjects};
  RunResult result;
  // No partition lengths are given for a run in one piece. Each later step runs only if the one
  // before it succeeded, so `status` ends up with the first failure.
  auto status = run_admit_stage(run, std::nullopt);
  if (status) status = run_row_phase(run, frame, extras, records);
  if (status) {
    const FrameView view(frame_view::Source{&lab});
    status = run_assertion_checks(run, ColumnEvaluationContext{view, view, &frame, 0},
                                  execution_state(run.execution).check_results, nullptr);
  }
  // Moving the error out leaves `status` without a value, so the next line still skips the frame.
  if (!status) result.failure = std::move(status).error();
  if (status) result.frame = part_frame(frame);
  // Findings and report are taken after a failure too, because the tests compare the handler uses
  // of failed runs.
  result.findings = take_check_results(run.execution);
  result.report = handler_use_report(plan.handlers(), clone_handler_registry(run.handlers));
  return result;
}

// The executor's loop: partitions in order, each forced first, later ones
// stopped before the step at which an earlier one failed. `extra_finding`
// is added to the findings of the partition that `finding_partition` names.
RunResult run_partitioned(const FakePlanView& plan, const FakeRowSource& lab, const FakeRowSource& subjects,
                          const std::vector<std::uint64_t>& starts,
                          std::vector<std::pair<std::uint64_t, CheckResult>> extra_findings = {},
                          std::vector<std::pair<std::uint64_t, IntermediateFinding>> intermediate = {}) {
  // The whole run, this state and each partition get different hash seeds, so equal results also
  // show that the output does not depend on the seed.
  RunState main(plan, lab, {&subjects}, nullptr, nullptr, HashSeed{22}, engine_reach());
  std::vector<RowSlice> ranges;
  std::vector<std::uint64_t> lengths;
  for (std::size_t index = 0; index < starts.size(); ++index) {
    // Starts must begin at 0 and ascend. {0, 4, 7} gives rows 0 to 3, rows 4 to 6, and row 7 to
    // the end of the table.
    const std::uint64_t end = index + 1 < starts.size() ? starts[index + 1] : lab.row_count();
    ranges.emplace_back(lab, starts[index], end - starts[index]);
    lengths.push_back(end - starts[index]);
  }
  RunResult result;
  // Admission needs the lengths of all partitions, so the slices are built first and nothing is
  // executed for a plan that is turned down.
  if (auto admitted = run_admit_stage(main, lengths); !admitted) {
    result.failure = std::move(admitted).error();
    return result;
  }
  std::vector<PartitionRun> runs;
  std::optional<FailurePlace> place;
  // No limit until a partition fails.
  std::uint64_t step_limit = UINT64_MAX;
  for (std::size_t index = 0; index < ranges.size(); ++index) {
    const PartitionSpec spec{starts[index], step_limit, 0, index == 0};
    std::optional<PartitionRun> run =
        execute_marked_partition(plan, ranges[index], {&subjects}, nullptr, nullptr, spec, HashSeed{23 + index});
    QUELT_CHECK(run.has_value(), "a partition that was not stopped");
    // Overwriting `place` is right because of the limit: a later partition is stopped before the
    // step that failed, so it can only fail at an earlier one. The last place recorded therefore
    // has the lowest step, and of two partitions that would fail at the same step the earlier one
    // keeps it.
    if (run->failure) {
      place = FailurePlace{index, run->failure->step};
      step_limit = run->failure->step;
    }
    runs.push_back(std::move(*run));
  }
  // Added once every partition has run and before the merge, so they are treated like findings of
  // the partition itself. The partition number is an unchecked index and must be below the number
  // of starts.
  for (auto& [partition, finding] : extra_findings) runs[partition].findings.push_back(finding);
  for (auto& [partition, finding] : intermediate) runs[partition].intermediate_findings.push_back(finding);
  PartitionOutcome outcome = execute_partition(main, std::move(runs), place, nullptr);
  // Read from the main state after the merge, which is where the partitions' intermediate findings
  // end up.
  result.intermediate_findings = take_intermediate_findings(main.relations);
  result.failure = std::move(outcome.failure);
  if (!result.failure) result.frame = part_frame(outcome.frame);
  result.findings = std::move(outcome.findings);
  result.report = std::move(outcome.report);
  return result;
}

// The first entry sends the whole table through the partitioned path as a single partition. The
// cuts at 4 and 7 keep the output rows of each subject within one partition.
const std::vector<std::vector<std::uint64_t>> kPartitionCuts{{0}, {0, 4}, {0, 7}, {0, 4, 7}};

TEST(Partitions, SplitRunsMatchTheWholeRun) {
  const PartitionPlan built;
  const FakeRowSource lab = lab_rows();
  const FakeRowSource subjects = subject_rows();
  const RunResult whole = run_plain(built.plan, lab, subjects);
  ASSERT_FALSE(whole.failure.has_value());
  EXPECT_EQ(whole.frame,
            "t0 [0] S1 HGB 1/1 1.5 1 . 3.0 LB\n"
            "t0 [1] S1 HGB 1/3 2.0 3 . 4.0 LB\n"
            "t0 [2] S1 ALT 1/1 7.0 1 . 14.0 LB\n"
            "t0 [4] S2 HGB 1/1 3.0 1 . 6.0 LB\n"
            "t0 [6] S2 ALT 1/1 9.0 1 . 18.0 LB\n"
            "t0 [7] S3 HGB 1/5 6.0 2 8.0 12.0 LB\n"
            "t0 [8] S3 HGB 1/4 8.0 1 . 16.0 LB\n"
            "t0 [9] S3 ALT 1/1 0.5 1 . 1.0 LB\n"
            "t1 [0] S1 AGE 1/1 34.0 . . 68.0 DM\n"
            "t1 [1] S2 AGE 1/1 . . . . DM\n"
            "t1 [2] S3 AGE 1/1 51.0 . . 102.0 DM\n");
  // One of the three uses comes from subject row 1, whose AVAL is missing. The failing runs in the
  // next test do not reach the subjects and count 2.
  EXPECT_EQ(whole.report, (std::vector<HandlerUse>{{"columns.AVAL.missing", 3, 1}}));
  ASSERT_EQ(whole.findings.size(), 1u);
  EXPECT_EQ(whole.findings[0].failure_count, 1u);
  for (const auto& cuts : kPartitionCuts) {
    const RunResult split = run_partitioned(built.plan, lab, subjects, cuts);
    EXPECT_EQ(split.failure, whole.failure) << cuts.size();
    EXPECT_EQ(split.frame, whole.frame) << cuts.size();
    EXPECT_EQ(split.report, whole.report) << cuts.size();
    EXPECT_EQ(split.findings, whole.findings) << cuts.size();
  }
}

TEST(Partitions, SplitRunsReportTheWholeRunsFirstFailure) {
  // An AVAL of 6.5 makes the post-window filter divide by zero: in the last
  // partition (row 8), or in a middle one (row 4), after which the last
  // partition stops before the failing step.
  const PartitionPlan built;
  const FakeRowSource subjects = subject_rows();
  for (const std::uint64_t failing : {8u, 4u}) {
    const FakeRowSource lab = lab_rows(failing, 6.5);
    const RunResult whole = run_plain(built.plan, lab, subjects);
    ASSERT_TRUE(whole.failure.has_value());
    const auto* condition = whole.failure->get_if<execution_failure::Condition>();
    ASSERT_NE(condition, nullptr);
    // The row is numbered in the whole table. With a cut at 4, row 4 is the first row of its
    // slice, so the equality below holds only if partitions report table rows and not slice rows.
    EXPECT_EQ(condition->row, failing);
    // The subject template had not run: only the lab rows' missing AVALs.
    EXPECT_EQ(whole.report, (std::vector<HandlerUse>{{"columns.AVAL.missing", 2, 1}}));
    for (const auto& cuts : kPartitionCuts) {
      const RunResult split = run_partitioned(built.plan, lab, subjects, cuts);
      EXPECT_EQ(split.failure, whole.failure) << failing << " " << cuts.size();
      EXPECT_EQ(split.report, whole.report) << failing << " " << cuts.size();
    }
  }
}

TEST(Partitions, FindingsOfEveryPartitionAreMergedOnce) {
  // Two warning checks the partitions report findings for: one in the last
  // partition only, one in the last two.
  PartitionPlan built;
  for (const char* id : {"shared.warning", "late.warning"}) {
    PlanCheck warning;
    warning.kind = PlanCheckKind::RowCountIntegerBounds;
    warning.id = id;
    warning.severity = CheckSeverity::Warning;
    // With a lower bound of 0 and no upper bound, no row count breaks these checks. The failures
    // expected below can only be the ones added by hand.
    warning.fields = check_fields::WholeRowCount{IntegerRowCountBounds{0, std::nullopt}};
    built.plan.declarations.push_back(warning);
  }
  const FakeRowSource lab = lab_rows();
  const FakeRowSource subjects = subject_rows();
  CheckResult only_in_last;
  only_in_last.id = "late.warning";
  only_in_last.failure_count = 1;
  CheckResult in_two;
  in_two.id = "shared.warning";
  in_two.failure_count = 2;
  // Partitions 1 and 2 report the same finding with a failure count of 2. The merge must keep it
  // once and unchanged, not twice and not summed to 4.
  const RunResult split = run_partitioned(built.plan, lab, subjects, {0, 4, 7},
                                          {{1, in_two}, {2, in_two}, {2, only_in_last}});
  ASSERT_FALSE(split.failure.has_value());
  // The merged findings, the replayed column check, then the dataset checks'
  // own results.
  ASSERT_EQ(split.findings.size(), 5u);
  EXPECT_EQ(split.findings[0], in_two);
  EXPECT_EQ(split.findings[1], only_in_last);
  EXPECT_EQ(split.findings[2].id, "DOUBLE.not_missing");
  EXPECT_EQ(std::count(split.findings.begin(), split.findings.end(), in_two), 1);
}

TEST(Partitions, IntermediateWarningsOfEveryPartitionAreKeptOnce) {
  const PartitionPlan built;
  const FakeRowSource lab = lab_rows();
  const FakeRowSource subjects = subject_rows();
  IntermediateFinding arm;
  arm.spec_path = "intermediates.SUBJ.verifications[0]";
  arm.groups = 3;
  arm.duplicate_groups = 1;
  // Differs from `arm` only in its path and sequence, so the merge must not take the two for
  // duplicates although their counts agree.
  IntermediateFinding date = arm;
  date.spec_path = "intermediates.SUBJ.verifications[1]";
  date.sequence = 1;
  const RunResult split =
      run_partitioned(built.plan, lab, subjects, {0, 4, 7}, {}, {{1, arm}, {2, arm}, {2, date}});
  ASSERT_FALSE(split.failure.has_value());
  EXPECT_EQ(split.intermediate_findings, (std::vector<IntermediateFinding>{arm, date}));
}

TEST(Partitions, SummedRowCountsBreachTheOutputLimit) {
  const PartitionPlan built;
  const FakeRowSource lab = lab_rows();
  const FakeRowSource subjects = subject_rows();
  RunState main(built.plan, lab, {&subjects}, nullptr, nullptr, HashSeed{1}, engine_reach());
  // Nothing is executed here: the runs are filled in by hand with empty frames and stated row
  // counts. Each count of 6,000,000 is under the limit of 10,000,000, and only their sum of
  // 12,000,000 breaks it.
  std::vector<PartitionRun> runs(2);
  for (PartitionRun& run : runs) {
    run.frame = new_frame_builder(8);
    run.steps = 5;
    run.marks.row_counts = {{2, 6'000'000}};
    // Cloned from the main state so that the counters of each run have the shape of the plan's
    // handlers.
    run.final_uses = clone_handler_registry(main.handlers);
  }
  const PartitionOutcome outcome = execute_partition(main, std::move(runs), std::nullopt, nullptr);
  ASSERT_TRUE(outcome.failure.has_value());
  EXPECT_EQ(*outcome.failure, ExecutionError(execution_failure::Limit{LimitResource::OutputRows,
                                                                       10'000'000, 12'000'000}));
}

TEST(Partitions, HandlerUsesAsOfAStep) {
  PartitionRun run;
  run.steps = 10;
  run.final_uses.use_counts = {9};
  // The answer is the latest snapshot taken at or before the step asked for: step 3 still gets the
  // one from step 0, step 4 the one from step 4, and step 9 the one from step 7. At step 10, which
  // equals `steps`, the run is complete and the final uses apply.
  run.marks.snapshots = {{0, {{0}, {0}, {}}}, {4, {{2}, {0}, {}}}, {7, {{5}, {0}, {}}}};
  const HandlerUseCounts fresh{{0}, {0}, {}};
  EXPECT_EQ(partition_uses_as_of(run, 3, fresh).use_counts, std::vector<std::uint64_t>{0});
  EXPECT_EQ(partition_uses_as_of(run, 4, fresh).use_counts, std::vector<std::uint64_t>{2});
  EXPECT_EQ(partition_uses_as_of(run, 9, fresh).use_counts, std::vector<std::uint64_t>{5});
  EXPECT_EQ(partition_uses_as_of(run, 10, fresh).use_counts, std::vector<std::uint64_t>{9});
}

TEST(Partitions, RefusedPlansNameTheStep) {
  PartitionPlan built;
  EXPECT_FALSE(partition_refusal(built.plan, 0).has_value());
  const RowStage self_rows{row_stage::VerifyIntermediates{true}};
  built.plan.refusing_stage = self_rows;
  // The label is looked up by the text of the stage, so the key has to be made from the same stage
  // value that refuses. The error then carries the label "AE_SELF".
  built.plan.stage_labels = {{record_text(self_rows), "AE_SELF"}};
  const auto refused = partition_refusal(built.plan, 0);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, ExecutionError(execution_failure::PartitionRefused{"AE_SELF"}));
}

}  // namespace
}  // namespace quelt
