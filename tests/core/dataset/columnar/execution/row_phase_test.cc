/*
 * Drives the row phase by itself on hand-written plans and checks the frame it builds, the record
 * of each template, the handler uses and the error. PhasePlanBuilder collects nodes and bindings;
 * run_phase_for_test puts the plan into a RunState, runs admission, then the row phase, and keeps
 * the frame even after a failure. phase_frame_dump turns a frame into text with its row origins,
 * so two runs can be compared as strings. Tests that need the run's buffers, mode or step limit
 * set up a RunState themselves.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/execution/row_phase.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/dataset/columnar/plan/admission.h"
#include "core/dataset/columnar/buffers/column_table_rows.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/derivation_nodes.h"
#include "core/expression/binder.h"
#include "core/internal_error.h"
#include "core/value/number_text.h"
#include "support/fake_plan_view.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakeBinding;
using testing::FakeFunctions;
using testing::FakeObserver;
using testing::FakePlanView;
using testing::FakeRowSource;
using testing::FakeTemplate;

// Builds the string alternative of a cell explicitly, so that the tables below can be written with
// plain literals.
OwnedCell phase_text(const char* value) { return std::string(value); }

// Binds an expression for use in a node. One that does not bind is a mistake in the test itself,
// so it ends at the check here and not later as a puzzling failure of the row phase.
std::shared_ptr<const BoundExpression> phase_bound(std::string_view expression, BindingMode mode,
                                             std::string_view path) {
  auto result = bind_expression(expression, mode, path);
  QUELT_CHECK(result.has_value(), "a test expression that binds");
  return std::make_shared<const BoundExpression>(std::move(*result));
}

// A plan being written by a test: nodes are added and their ids returned.
struct PhasePlanBuilder {
  FakePlanView plan;

  // A node's id is its index, and nodes are only appended, so ids stay valid while the plan grows.
  // An operand has to be added before the node that refers to it, because its id is needed first.
  std::uint32_t add(PlanValueNode node) {
    plan.nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(plan.nodes.size() - 1);
  }
  std::uint32_t literal(OwnedCell value) {
    PlanValueNode node;
    node.kind = ValueNodeKind::Literal;
    node.payload = std::move(value);
    return add(std::move(node));
  }
  // The column counts within the fields of the template's driver table, not within the output: 1
  // is PARAMCD for a template over lab rows and AGE for one over subject rows. Templates over the
  // same table may share such a node.
  std::uint32_t source_read(std::uint32_t column, std::string display) {
    PlanValueNode node;
    node.kind = ValueNodeKind::SourceRead;
    node.reads = {NodeRead{ReadKind::SourceField, column, 0}};
    node.display = std::move(display);
    return add(std::move(node));
  }
  // Names (sorted) with their reads: a read of kind 0 names a frame column.
  std::uint32_t expression(ValueNodeKind kind, std::string_view phase_text, BindingMode mode,
                           std::vector<std::pair<std::string, NodeRead>> names) {
    // Names and reads end up in two separate lists matched by position, so the pairs are sorted
    // while still together. Sorting the names alone would hand a name the read of another. In this
    // method phase_text is the parameter, which hides the function of that name.
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    PlanValueNode node;
    node.kind = kind;
    BoundNamesPayload payload{phase_bound(phase_text, mode, "columns.X.derivation"), {}};
    for (auto& [name, read] : names) {
      payload.names.push_back(name);
      node.reads.push_back(read);
    }
    node.payload = std::move(payload);
    node.display = std::string(phase_text);
    return add(std::move(node));
  }
  // Builds a flag node. Giving a `no` value also sets the result for an unknown condition to
  // Missing; without one, both stay unset.
  std::uint32_t flag(std::string_view condition, std::string_view path,
                     std::vector<std::pair<std::string, NodeRead>> names, OwnedCell yes,
                     std::optional<OwnedCell> no) {
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FlagBinding> bindings;
    PlanValueNode node;
    node.kind = ValueNodeKind::Flag;
    for (auto& [name, read] : names) {
      // The binding carries just the name. Where its value comes from is said by the entry at the
      // same position in node.reads.
      bindings.push_back(FlagBinding{name, BoundReference{}});
      node.reads.push_back(read);
    }
    auto made = new_flag_node(*phase_bound(condition, BindingMode::Predicate, path), std::move(bindings),
                              std::move(yes), no, no ? std::optional<OwnedCell>(Missing{}) : std::nullopt);
    QUELT_CHECK(made.has_value(), "a test flag that builds");
    node.payload = std::make_shared<const ColumnFlagNode>(std::move(*made));
    return add(std::move(node));
  }
  // The order of calls matters: a template names its bindings as a half-open range of positions in
  // this list, such as 0 to 4 for the first four, so a binding added in between would shift the
  // later ranges.
  void bind(std::vector<TemplateId> templates, std::uint32_t column, std::uint32_t node) {
    FakeBinding binding;
    binding.templates = std::move(templates);
    binding.column = ColumnId{column};
    binding.node = node;
    plan.template_bindings.push_back(std::move(binding));
  }
};

// These lists serve both as the plan's driver_sources and as the fields of the fake tables, which
// keeps the inputs in agreement with the plan.
const std::vector<FieldDescriptor> kPhaseLabFields{
    {"USUBJID", ColumnType::Str}, {"PARAMCD", ColumnType::Str}, {"AVAL", ColumnType::Float}};
const std::vector<FieldDescriptor> kPhaseSubjectFields{{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}};

// Subjects are interleaved on purpose: S1 is at rows 0, 1, 5 and 9, S2 at 2, 3 and 6, S3 at 4, 7
// and 8, so grouping has to gather rows that are not neighbours. HGB is at rows 0, 2, 4, 5 and 8,
// and row 2 has no AVAL.
FakeRowSource phase_lab_rows() {
  return FakeRowSource(
      kPhaseLabFields,
      {{phase_text("S1"), phase_text("S1"), phase_text("S2"), phase_text("S2"), phase_text("S3"), phase_text("S1"), phase_text("S2"),
        phase_text("S3"), phase_text("S3"), phase_text("S1")},
       {phase_text("HGB"), phase_text("ALT"), phase_text("HGB"), phase_text("ALT"), phase_text("HGB"), phase_text("HGB"), phase_text("ALT"),
        phase_text("ALT"), phase_text("HGB"), phase_text("ALT")},
       {1.5, 7.0, Missing{}, 3.0, 6.5, 2.0, 9.0, 0.5, 8.0, 4.0}},
      10);
}

// S2 has no AGE, which makes the fallback value of the third template count one use.
FakeRowSource phase_subject_rows() {
  return FakeRowSource(kPhaseSubjectFields,
                       {{phase_text("S1"), phase_text("S2"), phase_text("S9")},
                        {std::int64_t{34}, Missing{}, std::int64_t{51}}},
                       3);
}

// Output columns: USUBJID, PARAMCD, AVAL, DOUBLE (AVAL * 2), HIGH (flag
// AVAL > 5), SRC. Three templates: lab rows filtered to HGB, one row per
// lab subject, and the subject table with AVAL taken from AGE or 0.
PhasePlanBuilder three_template_plan() {
  PhasePlanBuilder b;
  FakePlanView& plan = b.plan;
  plan.output_columns = {{"USUBJID", ColumnType::Str}, {"PARAMCD", ColumnType::Str},
                         {"AVAL", ColumnType::Float},   {"DOUBLE", ColumnType::Float},
                         {"HIGH", ColumnType::Str},     {"SRC", ColumnType::Str}};
  // The first three pairs are ranges that must agree with the lists around them: 3 row templates,
  // 6 output columns and 2 driver sources.
  plan.output = PlanRegion{0, 3, 0, 6, 0, 2, 0, 0, false, {}, {}};
  // DOUBLE and HIGH are bound by column stages and not by a template. Both read AVAL from the
  // frame, so they come after the templates have filled it.
  plan.completion_order = {ColumnId{3}, ColumnId{4}};
  plan.key_columns = {ColumnId{0}, ColumnId{1}};
  plan.driver_sources = {kPhaseLabFields, kPhaseSubjectFields};
  plan.handler_entries = {{std::make_shared<const std::string>("columns.AVAL.missing"), 1}};

  const std::uint32_t subject = b.source_read(0, "USUBJID");
  const std::uint32_t param = b.source_read(1, "PARAMCD");
  const std::uint32_t aval = b.source_read(2, "AVAL");
  // This filter reads the source field and not an output column, so it can be applied to driver
  // rows before a frame row exists for them.
  const std::uint32_t hgb = b.expression(ValueNodeKind::Predicate, "PARAMCD = 'HGB'",
                                         BindingMode::Predicate, {{"PARAMCD", NodeRead{ReadKind::SourceField, 1, 0}}});
  // Template 0: bindings 0..3.
  plan.row_templates.push_back(FakeTemplate{0, DriverKind::Plain, {}, false, FilterKind::BeforeWindows, hgb, 0, 4});
  b.bind({TemplateId{0}}, 0, subject);
  b.bind({TemplateId{0}}, 1, param);
  b.bind({TemplateId{0}}, 2, aval);
  b.bind({TemplateId{0}}, 5, b.literal(phase_text("LB")));
  // Template 1: bindings 4..5.
  plan.row_templates.push_back(FakeTemplate{0, DriverKind::GroupBy, {0}, false, FilterKind::None, 0, 4, 6});
  // Uses the same node as template 0, which works because both are driven by the lab table. AVAL
  // is not bound for this template, so it stays missing in its rows.
  b.bind({TemplateId{1}}, 0, subject);
  b.bind({TemplateId{1}}, 5, b.literal(phase_text("GRP")));
  // Template 2: bindings 6..8.
  plan.row_templates.push_back(FakeTemplate{1, DriverKind::Plain, {}, false, FilterKind::None, 0, 6, 9});
  b.bind({TemplateId{2}}, 0, b.source_read(0, "USUBJID"));
  PlanValueNode first;
  first.kind = ValueNodeKind::FirstAvailable;
  // The fallback is written as a double to suit the Float column AVAL; the AGE values themselves
  // are integers and show up in the frame as 34.0 and 51.0.
  first.payload = FirstAvailablePayload{"columns.AVAL.missing", 0.0};
  first.operands = {NodeOperand{b.source_read(1, "AGE"), 0}};
  // Refers to handler_entries by index, so 0 is the "columns.AVAL.missing" entry set above.
  first.handlers = {0};
  b.bind({TemplateId{2}}, 2, b.add(std::move(first)));
  b.bind({TemplateId{2}}, 5, b.literal(phase_text("SUBJ")));
  // Column stages, bindings 9 and 10, serving every template.
  const std::vector<TemplateId> all{TemplateId{0}, TemplateId{1}, TemplateId{2}};
  // Reading frame column 2 lets one node serve all three templates, whichever table their rows
  // came from. A missing AVAL gives a missing DOUBLE.
  b.bind(all, 3,
         b.expression(ValueNodeKind::Formula, "AVAL * 2", BindingMode::Value, {{"AVAL", NodeRead{ReadKind::Column, 2, 0}}}));
  b.bind(all, 4,
         b.flag("AVAL > 5", "columns.HIGH.derivation.condition", {{"AVAL", NodeRead{ReadKind::Column, 2, 0}}},
                phase_text("Y"), phase_text("N")));
  return b;
}

// Text for the kinds of cell these plans produce. Anything else comes out as "?", so an unexpected
// type shows up in a comparison instead of passing for a missing value.
std::string phase_cell_text(const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return ".";
  if (const auto* value = std::get_if<std::string_view>(&cell)) return std::string(*value);
  if (const auto* value = std::get_if<std::int64_t>(&cell)) return std::to_string(*value);
  if (const auto* value = std::get_if<double>(&cell)) return shortest_float_text(*value);
  return "?";
}

// Writes a line per frame row: template, origin kind and value, source rows in brackets, then the
// cells. "t1 k2:10 [0,1,5,9] S1 ..." is a row of template 1 with origin value 10, made from four
// lab rows.
std::string phase_frame_dump(const Frame& frame) {
  std::ostringstream out;
  for (std::uint64_t row = 0; row < frame.row_count(); ++row) {
    const RowOrigin origin = row_origin(frame, row);
    out << "t" << row_template_id(frame, row) << " k" << static_cast<int>(origin.kind) << ":"
        << origin.value << " [";
    const auto sources = row_source_rows(frame, row);
    for (std::size_t i = 0; i < sources.size(); ++i) out << (i ? "," : "") << sources[i];
    out << "]";
    for (std::uint64_t column = 0; column < frame.column_count(); ++column) {
      out << " " << phase_cell_text(read_builder_cell(frame, row, column));
    }
    out << "\n";
  }
  return out.str();
}

// The frame and the report are filled in for a failed run too, so that tests can check how far it
// got and what it had counted.
struct PhaseRun {
  Frame frame;
  std::vector<TemplateRecord> records;
  std::expected<void, ExecutionError> status;
  std::vector<HandlerUse> report;
};

// Runs admission and then the row phase, in that order. The optional arguments default to no host
// functions, no observer and a fixed seed.
PhaseRun run_phase_for_test(const FakePlanView& plan, const FakeRowSource& primary,
                   const FakeRowSource& extra, HostFunctionPort* functions = nullptr,
                   HostObserver* observer = nullptr, HashSeed seed = HashSeed{1}) {
  RunState run(plan, primary, {&extra}, functions, observer, seed, engine_reach());
  PhaseRun result{new_frame_builder(plan.output_columns.size()), {}, {}, {}};
  // The row phase takes the extra tables as an argument of its own, next to those given to the
  // RunState; both must name the same tables in the same order.
  const RowSource* const extras[] = {&extra};
  result.status = run_admit_stage(run, std::nullopt);
  // Skipped when admission failed, since running on would overwrite the first error with another
  // result.
  if (result.status) result.status = run_row_phase(run, result.frame, extras, result.records);
  // Read after a failure as well, which is how tests see whether the uses of an undone attempt
  // were taken back.
  result.report = handler_use_report(plan.handlers(), clone_handler_registry(run.handlers));
  return result;
}

TEST(RowPhase, ThreeTemplatePlan) {
  const PhasePlanBuilder b = three_template_plan();
  const FakeRowSource lab = phase_lab_rows();
  const FakeRowSource subjects = phase_subject_rows();
  const PhaseRun result = run_phase_for_test(b.plan, lab, subjects);
  ASSERT_TRUE(result.status.has_value());
  // Origin values run on across the templates and count filtered rows too: the 10 lab rows take 0
  // to 9, so the kept HGB rows show 0, 2, 4, 5 and 8, the three groups take 10 to 12 and the
  // subjects 13 to 15.
  EXPECT_EQ(phase_frame_dump(result.frame),
            "t0 k2:0 [0] S1 HGB 1.5 3.0 N LB\n"
            "t0 k2:2 [2] S2 HGB . . . LB\n"
            "t0 k2:4 [4] S3 HGB 6.5 13.0 Y LB\n"
            "t0 k2:5 [5] S1 HGB 2.0 4.0 N LB\n"
            "t0 k2:8 [8] S3 HGB 8.0 16.0 Y LB\n"
            "t1 k2:10 [0,1,5,9] S1 . . . . GRP\n"
            "t1 k2:11 [2,3,6] S2 . . . . GRP\n"
            "t1 k2:12 [4,7,8] S3 . . . . GRP\n"
            "t2 k2:13 [0] S1 . 34.0 68.0 Y SUBJ\n"
            "t2 k2:14 [1] S2 . 0.0 0.0 N SUBJ\n"
            "t2 k2:15 [2] S9 . 51.0 102.0 Y SUBJ\n");
  // Each record holds rows kept and rows started from: 5 HGB rows out of 10, 3 groups out of the
  // same 10, and all 3 subjects.
  EXPECT_EQ(result.records, (std::vector<TemplateRecord>{{5, 10}, {3, 10}, {3, 3}}));
  // AGE missing once; the flag's condition unknown for the four rows without AVAL.
  EXPECT_EQ(result.report,
            (std::vector<HandlerUse>{{"columns.AVAL.missing", 1, 1}, {"columns.HIGH.derivation.missing", 4, 1}}));
}

// Groups have to come out in the order of their first rows, S1 at 0, S2 at 2, S3 at 4, under
// either seed. An order taken from a hash table could change from one seed to another and the
// dumps would differ.
TEST(RowPhase, GroupingDoesNotDependOnTheSeed) {
  const PhasePlanBuilder b = three_template_plan();
  const FakeRowSource lab = phase_lab_rows();
  const FakeRowSource subjects = phase_subject_rows();
  const PhaseRun one = run_phase_for_test(b.plan, lab, subjects, nullptr, nullptr, HashSeed{1});
  const PhaseRun other = run_phase_for_test(b.plan, lab, subjects, nullptr, nullptr, HashSeed{0xfeedu});
  EXPECT_EQ(phase_frame_dump(one.frame), phase_frame_dump(other.frame));
}

// Ten rows keyed by ID; a callback over ID that fails at ID 7, and a
// first_available over an always-missing V that counts a handler use per row.
PhasePlanBuilder failing_callback_plan() {
  PhasePlanBuilder b;
  FakePlanView& plan = b.plan;
  const std::vector<FieldDescriptor> fields{{"ID", ColumnType::Int}, {"V", ColumnType::Int}};
  plan.output_columns = {{"ID", ColumnType::Int}, {"F", ColumnType::Int}, {"W", ColumnType::Int}};
  // One template, three output columns and two driver sources, again matching the lists around it.
  plan.output = PlanRegion{0, 1, 0, 3, 0, 2, 0, 0, false, {}, {}};
  plan.key_columns = {ColumnId{0}};
  plan.driver_sources = {fields, kPhaseSubjectFields};
  plan.functions = {"f"};
  plan.row_templates.push_back(FakeTemplate{0, DriverKind::Plain, {}, false, FilterKind::None, 0, 0, 3});
  // ID is bound first because the call below reads it from the frame. It also means that a row
  // whose call fails already has its key, which the error then names.
  b.bind({TemplateId{0}}, 0, b.source_read(0, "ID"));
  PlanValueNode call;
  call.kind = ValueNodeKind::Callback;
  call.payload = CallbackPayload{"f", ColumnType::Int, {{"x", std::uint32_t{0}}, {"x", std::uint32_t{0}}}, 0};
  // Reads column 0 of the frame, not field 0 of the source.
  call.reads = {NodeRead{ReadKind::Column, 0, 0}};
  b.bind({TemplateId{0}}, 1, b.add(std::move(call)));
  PlanValueNode first;
  first.kind = ValueNodeKind::FirstAvailable;
  first.payload = FirstAvailablePayload{"columns.W.missing", std::int64_t{-1}};
  first.operands = {NodeOperand{b.source_read(1, "V"), 0}};
  // Bound after the call, so a row that fails in the call does not get as far as counting a use
  // here.
  b.bind({TemplateId{0}}, 2, b.add(std::move(first)));
  return b;
}

FakeRowSource phase_ten_ids() {
  std::vector<OwnedCell> ids;
  for (std::int64_t id = 0; id < 10; ++id) ids.push_back(id);
  // V is missing in all ten rows, so each row that reaches W takes the fallback -1 and counts one
  // use.
  return FakeRowSource({{"ID", ColumnType::Int}, {"V", ColumnType::Int}},
                       {ids, std::vector<OwnedCell>(10, Missing{})}, 10);
}

// Refuses the value 7 and multiplies any other by ten. The object also counts its calls, so a test
// keeps it and reads the count after the run.
FakeFunctions failing_at_seven() {
  FakeFunctions functions;
  functions.declared = {testing::declared_signature("f", {{"x", ValueKind::Int}}, ColumnType::Int)};
  functions.body = [](const ArgumentMap& arguments) -> std::expected<OwnedCell, std::string> {
    const std::int64_t x = std::get<std::int64_t>(arguments.at(0).second);
    if (x == 7) return std::unexpected(std::string("refused"));
    return OwnedCell(x * 10);
  };
  return functions;
}

TEST(RowPhase, FailureAtRowSevenIsPinnedByTheRowAtATimeRerun) {
  const PhasePlanBuilder b = failing_callback_plan();
  const FakeRowSource rows = phase_ten_ids();
  // No template reads this table, but the plan lists two driver sources and so a second input has
  // to be supplied.
  const FakeRowSource unused = phase_subject_rows();
  FakeFunctions functions = failing_at_seven();
  const PhaseRun result = run_phase_for_test(b.plan, rows, unused, functions.port());
  ASSERT_FALSE(result.status.has_value());
  // The failure is tied to one row by its key, ID 7, although the first attempt had run the stage
  // as a whole.
  EXPECT_EQ(result.status.error(),
            ExecutionError(execution_failure::Callback{"f", "refused", RowKey{std::int64_t{7}}}));
  // The whole-stage attempt called rows 0 to 7; the rerun called them again.
  EXPECT_EQ(functions.calls, 16);
  // Rows 0 to 6 counted their use once each: the attempt's counts were undone.
  EXPECT_EQ(result.report, (std::vector<HandlerUse>{{"columns.W.missing", 7, 1}}));
  // The rows the rerun completed, then the failing row with only its key.
  ASSERT_EQ(result.frame.row_count(), 8u);
  // Row 6 was finished by the rerun: F is 6 * 10 = 60 and W is the fallback -1. The row count
  // asserted above keeps these reads in range.
  EXPECT_EQ(read_builder_cell(result.frame, 6, 1), CellRef(std::int64_t{60}));
  EXPECT_EQ(read_builder_cell(result.frame, 6, 2), CellRef(std::int64_t{-1}));
  // Row 7 stopped between two columns: its ID had been written, and the call that should fill F
  // was refused.
  EXPECT_TRUE(cell_completed(result.frame, 7, 0));
  EXPECT_FALSE(cell_completed(result.frame, 7, 1));
}

// A stop is a request to end and not a failed stage, so the row-by-row rerun must not follow it.
// Both a stop before the callbacks and a stop at a checkpoint are tried.
TEST(RowPhase, StopsAreNeverRetried) {
  const PhasePlanBuilder b = failing_callback_plan();
  const FakeRowSource rows = phase_ten_ids();
  const FakeRowSource unused = phase_subject_rows();
  FakeFunctions functions = failing_at_seven();
  FakeObserver before_callbacks;
  before_callbacks.stop_callbacks = true;
  const PhaseRun stopped = run_phase_for_test(b.plan, rows, unused, functions.port(), &before_callbacks);
  ASSERT_FALSE(stopped.status.has_value());
  EXPECT_TRUE(stopped.status.error().stopped());
  // With a stop pending, neither a first attempt nor a rerun may reach the function.
  EXPECT_EQ(functions.calls, 0);

  PhasePlanBuilder observed = failing_callback_plan();
  // The observer is matched by these stage texts, so they must be spelled exactly as the run
  // writes them.
  observed.plan.checkpoints = {{"Admit", HandlerLevel::None},
                               {"Driver(TemplateId(0))", HandlerLevel::None}};
  FakeObserver at_driver;
  at_driver.stop_stage = "Driver(TemplateId(0))";
  const PhaseRun at_checkpoint = run_phase_for_test(observed.plan, rows, unused, functions.port(), &at_driver);
  ASSERT_FALSE(at_checkpoint.status.has_value());
  EXPECT_TRUE(at_checkpoint.status.error().stopped());
  // Each stage appears once. A retry would have asked about the driver stage a second time.
  EXPECT_EQ(at_driver.seen, (std::vector<std::string>{"Admit", "Driver(TemplateId(0))"}));
  EXPECT_EQ(at_checkpoint.frame.row_count(), 0u);
}

TEST(RowPhase, ABreakStopsTheRunAtAStageThePlanDoesNotObserve) {
  // No stage is observed and nothing calls the host: a break is still acted
  // on at the first stage, not once the whole phase has run.
  const PhasePlanBuilder b = three_template_plan();
  const FakeRowSource lab = phase_lab_rows();
  const FakeRowSource subjects = phase_subject_rows();
  // Shows first that the plan succeeds without the observer, so the stop below can come only from
  // the break.
  ASSERT_TRUE(run_phase_for_test(b.plan, lab, subjects).status.has_value());
  FakeObserver breaking;
  breaking.stop_callbacks = true;
  const PhaseRun stopped = run_phase_for_test(b.plan, lab, subjects, nullptr, &breaking);
  ASSERT_FALSE(stopped.status.has_value());
  EXPECT_TRUE(stopped.status.error().stopped());
  // The plan has no checkpoints, so the observer is not asked about any stage; the break is
  // noticed without one.
  EXPECT_TRUE(breaking.seen.empty());
}

TEST(RowPhase, RowAtATimeCheckpointGivesTheSameFrame) {
  PhasePlanBuilder b = three_template_plan();
  const FakeRowSource lab = phase_lab_rows();
  const FakeRowSource subjects = phase_subject_rows();
  const PhaseRun whole = run_phase_for_test(b.plan, lab, subjects);
  // Added after the reference run, so only the second run is affected. One checkpoint covers the
  // first template's driver stage and the other the HIGH flag, which counts handler uses.
  b.plan.checkpoints = {{"Driver(TemplateId(0))", HandlerLevel::HostCalls},
                        {"Column(ColumnId(4))", HandlerLevel::HostCalls}};
  const PhaseRun single = run_phase_for_test(b.plan, lab, subjects);
  ASSERT_TRUE(single.status.has_value());
  EXPECT_EQ(phase_frame_dump(single.frame), phase_frame_dump(whole.frame));
  // Changing how a stage is stepped through must not change its counts: still one use for the
  // missing AGE and four for the unknown flag conditions.
  EXPECT_EQ(single.report, whole.report);
}

// A plan over a decoded table of floats: its one template reads AVAL into
// column 0, and each of `stages` column stages reads AVAL again into a
// column of its own. A source read over frame rows lists their source rows
// on a row list of the run's buffers.
TEST(RowPhase, EachColumnStageReusesTheRowListThePreviousOneGaveBack) {
  FloatValues values;
  // Gives 0, 1.5, missing, 4.5, 6 and 7.5; the gap at row 2 checks that a missing value passes
  // through the source reads as well.
  for (int row = 0; row < 6; ++row) push_float_cell(values, row == 2 ? std::nullopt : std::optional<double>(row * 1.5));
  std::vector<SharedColumn> columns = {std::make_shared<const TableColumn>(std::move(values))};
  const ColumnTable table = new_column_table({{"AVAL", ColumnKind::Float}}, std::move(columns), 6).value();
  const ColumnTableRows rows(table);
  const std::vector<FieldDescriptor> fields{{"AVAL", ColumnType::Float}};

  RunBuffers::Counts with_one_stage;
  // The run with one stage has to come first, because the later ones are measured against its
  // counts.
  for (const std::uint32_t stages : {1u, 2u, 3u}) {
    PhasePlanBuilder b;
    FakePlanView& plan = b.plan;
    for (std::uint32_t column = 0; column <= stages; ++column) {
      plan.output_columns.push_back({"C" + std::to_string(column), ColumnType::Float});
      // Column 0 is filled by the template itself, so only the columns after it are listed as
      // stages.
      if (column > 0) plan.completion_order.push_back(ColumnId{column});
    }
    plan.output = PlanRegion{0, 1, 0, stages + 1, 0, 1, 0, 0, false, {}, {}};
    plan.driver_sources = {fields};
    plan.row_templates.push_back(FakeTemplate{0, DriverKind::Plain, {}, false, FilterKind::None, 0, 0, 1});
    for (std::uint32_t column = 0; column <= stages; ++column) {
      b.bind({TemplateId{0}}, column, b.source_read(0, "AVAL"));
    }

    // Set up by hand and not through run_phase_for_test, because the test needs run.buffers after
    // the run.
    RunState run(plan, rows, {}, nullptr, nullptr, HashSeed{1}, engine_reach());
    // Replaced before admission, so that the counts read below belong to this plan's run alone.
    run.buffers = RunBuffers(0);
    Frame frame = new_frame_builder(plan.output_columns.size());
    std::vector<TemplateRecord> records;
    ASSERT_TRUE(run_admit_stage(run, std::nullopt).has_value());
    ASSERT_TRUE(run_row_phase(run, frame, {}, records).has_value());
    for (std::uint64_t row = 0; row < 6; ++row) {
      for (std::uint32_t column = 0; column <= stages; ++column) {
        EXPECT_EQ(phase_cell_text(read_builder_cell(frame, row, column)),
                  row == 2 ? "." : shortest_float_text(static_cast<double>(row) * 1.5))
            << "stages " << stages << " row " << row << " column " << column;
      }
    }
    // Every further stage takes a list, and takes it from kept memory.
    const RunBuffers::Counts counts = run.buffers.counts();
    if (stages == 1) with_one_stage = counts;
    // With three stages, both taken and reused must be 2 above the run with one stage. If taken
    // grew and reused did not, the later stages would be getting new memory.
    EXPECT_EQ(counts.taken, with_one_stage.taken + stages - 1) << stages;
    EXPECT_EQ(counts.reused, with_one_stage.reused + stages - 1) << stages;
    EXPECT_EQ(run.buffers.kept_bytes(), 0u) << "the row phase drops what it kept";
  }
}

// The third template reads the subject table, not the lab rows that are cut into chunks. A marking
// run leaves it out unless forced, but must still number its steps, so that a step number means
// the same in either kind of run.
TEST(RowPhase, MarkingRunSkipsTemplatesOfOtherSourcesWithTheSameSteps) {
  const PhasePlanBuilder b = three_template_plan();
  const FakeRowSource lab = phase_lab_rows();
  const FakeRowSource subjects = phase_subject_rows();
  const RowSource* const extras[] = {&subjects};
  std::uint64_t steps[2] = {0, 0};
  std::vector<TemplateRecord> records[2];
  for (int forced = 0; forced < 2; ++forced) {
    RunState run(b.plan, lab, {&subjects}, nullptr, nullptr, HashSeed{3}, engine_reach());
    run.mode = RunMode::Marking;
    run.forced = forced == 1;
    Frame frame = new_frame_builder(b.plan.output_columns.size());
    ASSERT_TRUE(run_row_phase(run, frame, extras, records[forced]).has_value());
    steps[forced] = run.step;
    // A template that was skipped records its end too, so the list has an entry for each of the
    // three templates.
    EXPECT_EQ(run.marks.template_ends.size(), 3u);
  }
  EXPECT_EQ(steps[0], steps[1]);
  // The last record is the subject template's: nothing read and nothing kept when it is skipped, 3
  // of 3 when the run is forced.
  EXPECT_EQ(records[0].back(), (TemplateRecord{0, 0}));
  EXPECT_EQ(records[1].back(), (TemplateRecord{3, 3}));

  RunState limited(b.plan, lab, {&subjects}, nullptr, nullptr, HashSeed{3}, engine_reach());
  limited.mode = RunMode::Marking;
  // Two steps are too few for this plan, so the run has to end on its limit.
  limited.step_limit = 2;
  Frame frame = new_frame_builder(b.plan.output_columns.size());
  std::vector<TemplateRecord> ignored;
  const auto status = run_row_phase(limited, frame, extras, ignored);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().stopped());
  // The status alone looks like a stop asked for by the host; this flag is what tells an exhausted
  // step budget apart from one.
  EXPECT_TRUE(limited.budget_exhausted);
}

}  // namespace
}  // namespace quelt
