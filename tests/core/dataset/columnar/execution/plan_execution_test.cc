/*
 * Runs one small plan over lab and subject rows through the unpartitioned executor and the
 * chunking one, and holds both to the same output, handler counts, findings and errors. run_lab
 * makes a run: it hands the executor a TraceSink, which turns events into lines, and renders a
 * successful output with output_text, so that runs compare as plain strings. Tests that compare
 * take the unpartitioned run as the reference and vary the chunk size; others first change the
 * plan, an input, the observer or the host functions. The final test calls
 * execute_marked_partition directly.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/execution/plan_execution.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/execution/partitions.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/run_events.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/plan/plan_records.h"
#include "support/fake_plan_view.h"
#include "support/fake_run_ports.h"
#include "support/lab_partition_plan.h"

namespace quelt {
namespace {

using testing::FakeFunctions;
using testing::FakeObserver;
using testing::FakeRowSource;
using testing::lab_rows;
using testing::part_cell;
using testing::part_text;
using testing::PartitionPlan;
using testing::subject_rows;

// The events a run sent, one line each.
class TraceSink final : public RunEventSink {
 public:
  // Kept in arrival order, so tests can index it: a run that gets through phase 0 has "start 0",
  // "end 0" and then its plan line at index 2.
  std::vector<std::string> lines;
  void run_event(const RunEvent& event) override {
    std::ostringstream line;
    if (const auto* passed = std::get_if<run_event::Passed>(&event)) {
      // The casts make the stream print numbers: a scoped enum has no stream operator, and a
      // char-sized type would print as a character.
      line << "limit " << int(passed->tag) << " " << passed->words[0] << "/" << passed->words[1];
    } else if (const auto* started = std::get_if<run_event::PhaseStarted>(&event)) {
      line << "start " << int(started->phase);
    } else if (const auto* finished = std::get_if<run_event::PhaseFinished>(&event)) {
      // Every outcome but kPhaseSucceeded reads " failed", so a stop and an error look the same in
      // the trace; tests tell them apart by the run's error.
      line << "end " << int(finished->phase) << (finished->outcome != kPhaseSucceeded ? " failed" : "");
    } else if (const auto* progress = std::get_if<run_event::Progress>(&event)) {
      line << "partition " << progress->words[0] << " of " << progress->words[1] << " rows";
    } else {
      // Rows is what remains once the branches above have been ruled out. std::get throws
      // std::bad_variant_access for anything else, so a new event type needs a branch of its own
      // before this one.
      const auto& rows = std::get<run_event::Rows>(event);
      line << "plan " << (rows.flag != 0 ? "partitioned" : "whole") << " keys " << rows.words[0]
           << " chunks " << rows.words[1];
    }
    lines.push_back(line.str());
  }
  // Matches the start of a line only. "partition " therefore counts the progress lines, one per
  // chunk, and not "plan partitioned ...", which begins with another word.
  std::uint64_t count_of(std::string_view prefix) const {
    std::uint64_t count = 0;
    for (const std::string& entry : lines) count += entry.starts_with(prefix) ? 1 : 0;
    return count;
  }
};

// Goes row by row and puts spaces between the cells, not after the last one, so expected texts in
// the tests must have no trailing blanks. An output of no rows gives an empty string.
std::string output_text(const DerivedOutput& output) {
  std::ostringstream out;
  for (std::uint64_t row = 0; row < output.rows; ++row) {
    for (std::size_t column = 0; column < output.columns.size(); ++column) {
      out << (column ? " " : "") << part_cell(read_column_cell(output.columns[column], row));
    }
    out << "\n";
  }
  return out.str();
}

// What a test looks at after one run. The text stays empty when the outcome holds an error, so a
// test that needs rows asserts the outcome first.
struct Ran {
  ExecutionResult result;
  TraceSink trace;
  std::string text;
};

// The lab plan run over its two inputs: unpartitioned when `chunk_rows` is
// none, otherwise by the row-phase executor cutting along USUBJID.
Ran run_lab(const testing::FakePlanView& plan, const FakeRowSource& lab, std::optional<std::uint64_t> chunk_rows,
            HostFunctionPort* functions = nullptr, HostObserver* observer = nullptr) {
  // The inputs below hold the address of this local table and of ran.trace, so both have to stay
  // alive until the executor has returned.
  const FakeRowSource subjects = subject_rows();
  // The outcome has to hold something before there is a run, so it starts as a Stopped error; the
  // assignment from the executor then replaces the whole result.
  Ran ran{ExecutionResult{{}, {}, std::unexpected(ExecutionError(execution_failure::Stopped{}))}, {}, {}};
  const PlanRunInputs inputs{&lab, {&subjects}, functions, observer, &ran.trace, HashSeed{31}};
  // The second option is the number of rows aimed at per chunk. The third, false, makes a plan
  // that refuses to be partitioned fail instead of running whole, and the fourth, 0, leaves
  // chunking on where kNeverChunk turns it off.
  ran.result = chunk_rows ? execute_plan_with_row_phase(plan, ChunkOptions{1, *chunk_rows, false, 0}, inputs)
                          : execute_plan_unpartitioned(plan, inputs);
  if (ran.result.outcome) ran.text = output_text(*ran.result.outcome);
  return ran;
}

// Gives each caller a plan of its own, so a test may overwrite cut_fields, checkpoints or findings
// without touching another test. With field 0 as the cut, the rows of one subject stay together in
// one chunk.
PartitionPlan keyed_lab_plan() {
  PartitionPlan built;
  built.plan.cut_fields = std::vector<std::uint64_t>{0};  // USUBJID of the lab rows
  return built;
}

// The unpartitioned run is checked against written-out values before the chunked runs are compared
// with it; otherwise a mistake shared by both executors would go unnoticed.
TEST(PlanExecution, ChunkedRunsMatchTheUnpartitionedRun) {
  const PartitionPlan built = keyed_lab_plan();
  const FakeRowSource lab = lab_rows();
  const Ran whole = run_lab(built.plan, lab, std::nullopt);
  ASSERT_TRUE(whole.result.outcome.has_value());
  // Lab rows 3 and 5 have no AVAL: the filter over it is unknown there, and
  // an unknown filter removes the row.
  EXPECT_EQ(whole.text,
            "S1 HGB 1/1 1.5 1 . 3.0 LB\n"
            "S1 HGB 1/3 2.0 3 . 4.0 LB\n"
            "S1 ALT 1/1 7.0 1 . 14.0 LB\n"
            "S2 HGB 1/1 3.0 1 . 6.0 LB\n"
            "S2 ALT 1/1 9.0 1 . 18.0 LB\n"
            "S3 HGB 1/5 6.0 2 8.0 12.0 LB\n"
            "S3 HGB 1/4 8.0 1 . 16.0 LB\n"
            "S3 ALT 1/1 0.5 1 . 1.0 LB\n"
            "S1 AGE 1/1 34.0 . . 68.0 DM\n"
            "S2 AGE 1/1 . . . . DM\n"
            "S3 AGE 1/1 51.0 . . 102.0 DM\n");
  // The inputs hold three missing values: AVAL in lab rows 3 and 5, and the AGE of S2.
  EXPECT_EQ(whole.result.handler_counts, (std::vector<HandlerUse>{{"columns.AVAL.missing", 3, 1}}));
  // Each template's kept rows and the driver rows it started from: the lab
  // template keeps 8 of its 10 rows, the subject template all 3.
  EXPECT_EQ(whole.result.template_totals, (std::vector<TemplateRecord>{{8, 10}, {3, 3}}));
  ASSERT_EQ(whole.result.findings.size(), 1u);
  // The plan line comes between phases 0 and 1. Phase 4 has a start line and no end line, here and
  // in the failing runs below, so "start 4" is the last line of a trace.
  EXPECT_EQ(whole.trace.lines,
            (std::vector<std::string>{"start 0", "end 0", "plan whole keys 0 chunks 1", "start 1", "end 1",
                                      "start 2", "end 2", "start 3", "end 3", "start 4"}));

  // Subjects hold 4, 3 and 3 rows: one chunk per subject for 1 and 3 rows,
  // one chunk for 10.
  for (const auto& [rows, chunks] : {std::pair{1u, 3u}, std::pair{3u, 3u}, std::pair{10u, 1u}}) {
    // Subjects are not split to meet the asked size: at 3 rows the first subject still brings its
    // 4 rows as one chunk, while at 10 rows 4 + 3 + 3 just fits into one.
    const Ran split = run_lab(built.plan, lab, rows);
    ASSERT_TRUE(split.result.outcome.has_value()) << rows;
    EXPECT_EQ(split.text, whole.text) << rows;
    EXPECT_EQ(split.result.handler_counts, whole.result.handler_counts) << rows;
    EXPECT_EQ(split.result.findings, whole.result.findings) << rows;
    EXPECT_EQ(split.result.template_totals, whole.result.template_totals) << rows;
    EXPECT_EQ(split.trace.count_of("partition "), chunks) << rows;
    EXPECT_EQ(split.trace.lines[2], "plan partitioned keys 1 chunks " + std::to_string(chunks)) << rows;
    // The cap follows the largest chunk that was really cut, not the size asked for: asking for 1
    // or 3 rows gives 4, the rows of the largest subject, and asking for 10 gives all 10.
    EXPECT_EQ(split.result.outcome->row_cap, rows == 10 ? 10u : 4u) << rows;
  }
}

// An input that is not the table the plan was built for ends either
// executor at its start, before any row is read.
TEST(PlanExecution, AnInputThatIsNotThePlansEndsTheRunAtItsStart) {
  const PartitionPlan built = keyed_lab_plan();
  const FakeRowSource lab = lab_rows();
  // The table declares 3 rows but is given no cells, so the run has to end on the field
  // descriptions alone.
  const FakeRowSource other_subjects(
      std::vector<FieldDescriptor>{{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Float}}, {}, 3);
  for (const bool chunked : {false, true}) {
    TraceSink trace;
    const PlanRunInputs inputs{&lab, {&other_subjects}, nullptr, nullptr, &trace, HashSeed{31}};
    const ExecutionResult result =
        chunked ? execute_plan_with_row_phase(built.plan, ChunkOptions{1, 3, false, 0}, inputs)
                : execute_plan_unpartitioned(built.plan, inputs);
    ASSERT_FALSE(result.outcome.has_value()) << chunked;
    // The index counts the primary input as 0, so 1 is the first of the extra inputs, here
    // other_subjects.
    EXPECT_EQ(result.outcome.error(), ExecutionError(execution_failure::InputUnavailable{1})) << chunked;
    // There is no plan line, because the run ends inside phase 0; phase 4 is still started after
    // the failure.
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"start 0", "end 0 failed", "start 4"})) << chunked;
  }
}

// Findings that an intermediate's binding left to the run fail it once the
// rows are made, before the output keys or any verification are checked,
// whole and in chunks alike.
TEST(PlanExecution, DeferredIntermediateFindingsFailTheRunBeforeItsChecks) {
  PartitionPlan built = keyed_lab_plan();
  built.plan.deferred_findings = {
      new_diagnostic_at_path(DiagnosticKind::VerificationDeclarationRequired, "intermediates[0]")};
  const FakeRowSource lab = lab_rows();
  // None takes the unpartitioned executor, 1 gives a chunk per subject and 10 puts all the rows in
  // a single chunk.
  for (const std::optional<std::uint64_t> rows : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{1},
                                                  std::optional<std::uint64_t>{10}}) {
    const Ran ran = run_lab(built.plan, lab, rows);
    ASSERT_FALSE(ran.result.outcome.has_value());
    // The error carries the plan's own findings unchanged, so the test compares with the list it
    // put into the plan.
    EXPECT_EQ(ran.result.outcome.error(),
              ExecutionError(execution_failure::Findings{built.plan.deferred_findings}));
    EXPECT_EQ(ran.trace.count_of("start 2"), 0u) << "the output keys are not checked";
  }
}

// A cut between values of a field is sound only if equal values lie together. HGB comes back after
// ALT, so cutting by PARAMCD would spread one key over several chunks; the executor keeps one
// chunk instead, and the result must not change.
TEST(PlanExecution, RowsNotGroupedByTheKeysRunAsOneChunk) {
  PartitionPlan built = keyed_lab_plan();
  const FakeRowSource lab = lab_rows();
  const Ran whole = run_lab(built.plan, lab, std::nullopt);
  built.plan.cut_fields = std::vector<std::uint64_t>{1};  // PARAMCD comes back: HGB, HGB, ALT, HGB
  const Ran ungrouped = run_lab(built.plan, lab, 1);
  EXPECT_EQ(ungrouped.text, whole.text);
  // One partition line shows that this run still went through the chunked path, with a single
  // chunk.
  EXPECT_EQ(ungrouped.trace.count_of("partition "), 1u);

  const FakeRowSource subjects = subject_rows();
  TraceSink trace;
  const PlanRunInputs inputs{&lab, {&subjects}, nullptr, nullptr, &trace, HashSeed{5}};
  // With kNeverChunk the row-phase entry point reports a whole plan with no keys, unlike the
  // ungrouped case above. The hash seed also differs from the one in run_lab, and the text must
  // still agree.
  const ExecutionResult never = execute_plan_with_row_phase(built.plan, ChunkOptions{1, 1, false, kNeverChunk}, inputs);
  ASSERT_TRUE(never.outcome.has_value());
  EXPECT_EQ(output_text(*never.outcome), whole.text);
  EXPECT_EQ(trace.lines[2], "plan whole keys 0 chunks 1");
}

// A plan can name a stage that refuses partitioning. The third chunk option decides what follows:
// false ends the run with PartitionRefused, true runs the plan all the same.
TEST(PlanExecution, RefusedPlansFailAfterAdmissionOrFallBack) {
  PartitionPlan built = keyed_lab_plan();
  built.plan.refusing_stage = RowStage{row_stage::Window{BindingId{5}}};
  // The label is looked up by the stage's record text and comes back in the error, so the key must
  // be built from the same stage that refuses.
  built.plan.stage_labels[record_text(*built.plan.refusing_stage)] = "window of t0";
  const FakeRowSource lab = lab_rows();
  const FakeRowSource subjects = subject_rows();
  TraceSink trace;
  const PlanRunInputs inputs{&lab, {&subjects}, nullptr, nullptr, &trace, HashSeed{5}};
  const ExecutionResult refused = execute_plan_with_row_phase(built.plan, ChunkOptions{1, 3, false, 0}, inputs);
  ASSERT_FALSE(refused.outcome.has_value());
  EXPECT_EQ(refused.outcome.error(), ExecutionError(execution_failure::PartitionRefused{"window of t0"}));
  // The refusal falls in phase 0, before a plan line is sent. This has to be compared now, because
  // the next run appends its lines to the same sink.
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"start 0", "end 0 failed", "start 4"}));

  const ExecutionResult fell_back = execute_plan_with_row_phase(built.plan, ChunkOptions{1, 3, true, 0}, inputs);
  EXPECT_TRUE(fell_back.outcome.has_value());
}

// Stops the run at an observed stage, once at the order stage and once at a window stage, in both
// executors.
TEST(PlanExecution, AStopEndsTheRunWithNothing) {
  PartitionPlan built = keyed_lab_plan();
  const FakeRowSource lab = lab_rows();
  for (const RowStage& stage : {RowStage{row_stage::Order{}}, RowStage{row_stage::Window{BindingId{5}}}}) {
    // The observer is asked only at stages listed here, so the checkpoint and observer.stop_stage
    // must carry the same record text or the stop would not happen.
    built.plan.checkpoints = {{record_text(stage), HandlerLevel::None}};
    for (const std::optional<std::uint64_t> chunk_rows : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{3}}) {
      FakeObserver observer;
      observer.stop_stage = record_text(stage);
      const Ran stopped = run_lab(built.plan, lab, chunk_rows, nullptr, &observer);
      ASSERT_FALSE(stopped.result.outcome.has_value());
      EXPECT_TRUE(stopped.result.outcome.error().stopped());
      // A stopped run reports no counts and no findings, whereas a run that fails on a condition
      // keeps the uses counted up to the failure.
      EXPECT_TRUE(stopped.result.handler_counts.empty());
      EXPECT_TRUE(stopped.result.findings.empty());
      ASSERT_GE(stopped.trace.lines.size(), 2u);
      // The line before the last is the end of the phase that was stopped; the size check above
      // keeps this index in range.
      EXPECT_TRUE(stopped.trace.lines[stopped.trace.lines.size() - 2].ends_with(" failed"));
      EXPECT_EQ(stopped.trace.lines.back(), "start 4");
      // Asked once: a stopped run asks no more.
      EXPECT_EQ(observer.seen.size(), 1u) << record_text(stage);
    }
  }
}

TEST(PlanExecution, ARetriedFailureNamesItsRowWhateverTheChunks) {
  // An AVAL of 6.5 makes the post-window filter divide by zero at lab row 8:
  // the batch attempt fails, the step is rewound and rerun row by row.
  const PartitionPlan built = keyed_lab_plan();
  const FakeRowSource lab = lab_rows(8, 6.5);
  const Ran whole = run_lab(built.plan, lab, std::nullopt);
  ASSERT_FALSE(whole.result.outcome.has_value());
  const auto* condition = whole.result.outcome.error().get_if<execution_failure::Condition>();
  ASSERT_NE(condition, nullptr);
  EXPECT_EQ(condition->row, 8u);
  // The 2 uses come from lab rows 3 and 5. The third use of a full run, the missing AGE of S2,
  // belongs to the subject template, which this run does not reach.
  EXPECT_EQ(whole.result.handler_counts, (std::vector<HandlerUse>{{"columns.AVAL.missing", 2, 1}}));
  for (const std::uint64_t rows : {1u, 3u, 10u}) {
    const Ran split = run_lab(built.plan, lab, rows);
    ASSERT_FALSE(split.result.outcome.has_value()) << rows;
    // The error must name the row by its place in the whole input. With subjects of 4, 3 and 3
    // rows, row 8 is only the second row of the third chunk, so a number local to the chunk would
    // not match.
    EXPECT_EQ(split.result.outcome.error(), whole.result.outcome.error()) << rows;
    EXPECT_EQ(split.result.handler_counts, whole.result.handler_counts) << rows;
    EXPECT_EQ(split.result.findings, whole.result.findings) << rows;
  }
}

// The lab rows' SRC comes from a project function of the subject, which
// fails for `failing`.
struct CallingPlan {
  PartitionPlan built = keyed_lab_plan();
  FakeFunctions functions;

  explicit CallingPlan(std::string failing) {
    PlanValueNode call;
    call.kind = ValueNodeKind::Callback;
    // The argument takes its value from entry 0 of call.reads, which is source field 0, the
    // subject.
    call.payload = CallbackPayload{"lab_source", ColumnType::Str, {CallbackArgument{"subject", 0u}}, 0};
    call.reads = {NodeRead{ReadKind::SourceField, 0, 0}};
    const std::uint32_t node = built.add(std::move(call));
    // Only the lab template's binding of column 7 is pointed at the new node; the subject template
    // keeps its literal. Reading front() relies on a binding naming at least one template.
    for (testing::FakeBinding& binding : built.plan.template_bindings) {
      if (binding.column == ColumnId{7} && binding.templates.front() == TemplateId{0}) binding.node = node;
    }
    built.plan.functions = {"lab_source"};
    functions.declared = {
        testing::declared_signature("lab_source", {{"subject", ValueKind::Str}}, ColumnType::Str)};
    // The name is captured by value, since the lambda is called long after the constructor's
    // parameter is gone.
    functions.body = [failing](const ArgumentMap& arguments) -> std::expected<OwnedCell, std::string> {
      const auto& subject = std::get<std::string>(arguments.at(0).second);
      if (subject == failing) return std::unexpected("no source for " + subject);
      return OwnedCell(std::string("LB"));
    };
  }
};

TEST(PlanExecution, AProjectCallFailingOnOneRowNamesItsKey) {
  for (const std::string failing : {"S2", "S1"}) {
    // Each run gets a CallingPlan of its own, so that its count of calls starts at zero and can be
    // compared.
    CallingPlan whole_plan(failing);
    const FakeRowSource lab = lab_rows();
    const Ran whole = run_lab(whole_plan.built.plan, lab, std::nullopt, whole_plan.functions.port());
    ASSERT_FALSE(whole.result.outcome.has_value());
    const auto* callback = whole.result.outcome.error().get_if<execution_failure::Callback>();
    ASSERT_NE(callback, nullptr);
    EXPECT_EQ(callback->reason, "no source for " + failing);
    ASSERT_TRUE(callback->row_key.has_value());
    // The key is that of the subject's first lab row, the first one whose call fails: key columns
    // subject, parameter and date.
    EXPECT_EQ(*callback->row_key, (RowKey{part_text(failing.c_str()), part_text("HGB"), testing::part_date(1, 1)}));
    for (const std::uint64_t rows : {1u, 3u}) {
      CallingPlan split_plan(failing);
      const Ran split = run_lab(split_plan.built.plan, lab, rows, split_plan.functions.port());
      ASSERT_FALSE(split.result.outcome.has_value()) << failing << rows;
      EXPECT_EQ(split.result.outcome.error(), whole.result.outcome.error()) << failing << rows;
      EXPECT_EQ(split.result.handler_counts, whole.result.handler_counts) << failing << rows;
      // When the first chunk fails in its first row step, later chunks stop
      // before that step: they call nothing, as the unpartitioned run did not.
      if (failing == "S1") {
        EXPECT_EQ(split_plan.functions.calls, whole_plan.functions.calls) << rows;
      }
    }
  }
}

// The host's answer is checked against the function's declaration: an
// answer the declaration does not allow fails the row that got it.
TEST(PlanExecution, AProjectCallAnswerBreakingItsDeclarationNamesItsRow) {
  struct Case {
    const char* what;
    OwnedCell answer;
    const char* reason;
  };
  const Case cases[] = {
      {"an int from a str function", std::int64_t{3}, "returned int, not str"},
      {"a missing the function may not return", Missing{}, "an invoked binding returned an undeclared missing"},
      {"a Boolean", true, "a binding returned a Boolean"},
  };
  for (const Case& c : cases) {
    // The name matches no subject, and the body is replaced right below in any case; only the plan
    // and the declaration are wanted here.
    CallingPlan calling("none");
    calling.functions.body = [&c](const ArgumentMap& arguments) -> std::expected<OwnedCell, std::string> {
      // S1 comes first and gets a valid answer, so the failure has to be pinned to the first S2
      // row and not just to the start of the stage.
      if (std::get<std::string>(arguments.at(0).second) == "S2") return c.answer;
      return OwnedCell(std::string("LB"));
    };
    const FakeRowSource lab = lab_rows();
    const Ran whole = run_lab(calling.built.plan, lab, std::nullopt, calling.functions.port());
    ASSERT_FALSE(whole.result.outcome.has_value()) << c.what;
    const auto* callback = whole.result.outcome.error().get_if<execution_failure::Callback>();
    ASSERT_NE(callback, nullptr) << c.what;
    EXPECT_EQ(callback->reason, c.reason) << c.what;
    // An optional without a value compares unequal to any key, so this also checks that a key is
    // present.
    EXPECT_EQ(callback->row_key, (RowKey{part_text("S2"), part_text("HGB"), testing::part_date(1, 1)})) << c.what;
  }
}

TEST(PlanExecution, ABudgetOfNoStepRunsNothing) {
  // A chunk that failed in the very first step leaves the later chunks a
  // budget of no step: they run nothing, rather than everything.
  const PartitionPlan built = keyed_lab_plan();
  const FakeRowSource lab = lab_rows();
  const FakeRowSource subjects = subject_rows();
  const std::optional<PartitionRun> run =
      execute_marked_partition(built.plan, lab, {&subjects}, nullptr, nullptr, PartitionSpec{4, 0, 0, false}, HashSeed{3});
  ASSERT_TRUE(run.has_value());
  // Running out of budget is not reported as a failure of the chunk; the step count of 0 tells
  // what happened.
  EXPECT_FALSE(run->failure.has_value());
  EXPECT_EQ(run->steps, 0u);
  EXPECT_EQ(run->frame.row_count(), 0u);
  // The handler still has its entry, at zero: the list has the same shape whether or not a step
  // ran.
  EXPECT_EQ(run->final_uses.use_counts, (std::vector<std::uint64_t>{0}));
}

}  // namespace
}  // namespace quelt
