/*
 * Evaluates plan value nodes over chosen rows and compares the resulting cells, failures and
 * handler counts, then checks row keys and frame views directly. A test appends nodes to the
 * fixture's plan and refers to them by index, operands before the node that uses them. The first
 * evaluate call builds the run, and later calls share it, so handler counts add up across calls
 * within one test. Results come back in the order in which rows were requested, which several
 * tests show by asking for rows backwards.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/binder.h"
#include "core/expression/evaluation_diagnostic.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "support/column_cells.h"
#include "support/fake_plan_view.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakePlanView;
using testing::FakeRowSource;

// One frame of two columns, K (the key) and N, over a source table of the
// same two fields; nodes are added per test.
struct NodeFixture {
  FakePlanView plan;
  FakeRowSource source;
  Frame frame;
  std::unique_ptr<RunState> run;

  // Only N has cells in the source; K is declared there with an empty column. In the frame K holds
  // the row number, so a failure in row 1 is expected to carry the key 1.
  explicit NodeFixture(std::vector<OwnedCell> n)
      : source({{"K", ColumnType::Int}, {"N", ColumnType::Int}}, {{}, n}, n.size()) {
    std::vector<OwnedCell> keys;
    for (std::size_t row = 0; row < n.size(); ++row) keys.push_back(std::int64_t(row));
    frame = testing::frame_of_cells({keys, n});
    plan.output = PlanRegion{0, 1, 0, 2, 0, 1, 0, 0, false, {}, {}};
    plan.key_columns = {ColumnId{0}};
    plan.driver_sources = {{{"K", ColumnType::Int}, {"N", ColumnType::Int}}};
    plan.handler_entries = {{std::make_shared<const std::string>("h.absent"), 0},
                            {std::make_shared<const std::string>("h.missing"), 1}};
  }

  // Nodes are only ever appended, so an index handed out earlier stays valid while a test adds
  // more.
  std::uint32_t add(PlanValueNode node) {
    plan.nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(plan.nodes.size() - 1);
  }
  // Sets just the payload: the kind a new node starts with already serves for a literal.
  std::uint32_t literal(OwnedCell value) {
    PlanValueNode node;
    node.payload = std::move(value);
    return add(std::move(node));
  }
  // The names in the payload and the entries in reads pair up by position, so N is bound to frame
  // column 1. A test whose expression uses further names has to replace both lists together.
  std::uint32_t expression(ValueNodeKind kind, std::string_view text, BindingMode mode) {
    PlanValueNode node;
    node.kind = kind;
    auto bound = bind_expression(text, mode, "columns.X.derivation");
    QUELT_CHECK(bound.has_value(), "a test expression that binds");
    node.payload = BoundNamesPayload{std::make_shared<const BoundExpression>(std::move(*bound)), {"N"}};
    node.reads = {NodeRead{ReadKind::Column, 1, 0}};
    node.display = std::string(text);
    return add(std::move(node));
  }

  std::expected<ColumnBuffer, ExecutionError> evaluate(std::uint32_t node,
                                                       std::vector<std::uint64_t> rows) {
    // Built once and then kept, since a fresh run would lose the handler counts. Nodes added
    // afterwards are still found, because the run points at the fixture's plan instead of holding
    // its own.
    if (!run)
      run = std::make_unique<RunState>(plan, source, std::vector<const RowSource*>{}, nullptr,
                                       nullptr, HashSeed{1}, engine_reach());
    const ColumnEvaluationContext context{FrameView(frame_view::Source{&source}),
                                          FrameView(frame_view::Source{&source}), &frame, 0};
    return evaluate_value_node(*run, context, node, rows, true);
  }
  // Call evaluate first, as the run is null until then.
  std::vector<HandlerUse> report() const {
    return handler_use_report(plan.handlers(), clone_handler_registry(run->handlers));
  }
};

std::vector<OwnedCell> node_cells_of(const std::expected<ColumnBuffer, ExecutionError>& column) {
  QUELT_CHECK(column.has_value(), "a column");
  return testing::buffer_cells(*column);
}

TEST(ValueNodes, CaseTakesOnlyTrueConditions) {
  NodeFixture f({std::int64_t{1}, Missing{}, std::int64_t{9}});
  // Over N = 1, missing and 9 this is true, unknown and false. The unknown must not count as true,
  // so only row 0 may take the S branch.
  const std::uint32_t small = f.expression(ValueNodeKind::Predicate, "N < 5", BindingMode::Predicate);
  const std::uint32_t none = f.expression(ValueNodeKind::Predicate, "N > 100", BindingMode::Predicate);
  PlanValueNode never;  // a branch that must not be evaluated
  never.kind = ValueNodeKind::Derivation;
  const std::uint32_t unreachable = f.add(std::move(never));
  PlanValueNode with_otherwise;
  with_otherwise.kind = ValueNodeKind::Case;
  // Operands alternate between a condition and its value, and a last value without a condition is
  // the otherwise branch. No row has N above 100, so the empty derivation node is never needed;
  // evaluating it regardless would spoil the result.
  with_otherwise.operands = {{none, kCaseCondition},  {unreachable, 0},
                             {small, kCaseCondition}, {f.literal(std::string("S")), 0},
                             {f.literal(std::string("O")), 0}};
  const std::uint32_t node = f.add(std::move(with_otherwise));
  EXPECT_EQ(node_cells_of(f.evaluate(node, {0, 1, 2})),
            (std::vector<OwnedCell>{std::string("S"), std::string("O"), std::string("O")}));
  PlanValueNode without_otherwise;
  without_otherwise.kind = ValueNodeKind::Case;
  without_otherwise.operands = {{small, kCaseCondition}, {f.literal(std::string("S")), 0}};
  const std::uint32_t bare = f.add(std::move(without_otherwise));
  // Without an otherwise branch, undecided rows become missing. Rows are asked for as 2, 1, 0, so
  // the S of row 0 comes last.
  EXPECT_EQ(node_cells_of(f.evaluate(bare, {2, 1, 0})),
            (std::vector<OwnedCell>{Missing{}, Missing{}, std::string("S")}));
  EXPECT_TRUE(node_cells_of(f.evaluate(bare, {})).empty());
}

// A case answers each condition only over the rows no earlier branch took:
// a later condition that would fail on a taken row must not be reached, and
// over the undecided rows the first failing row in request order is the one
// reported.
TEST(ValueNodes, CaseConditionsSeeOnlyUndecidedRows) {
  NodeFixture f({std::int64_t{4}, std::int64_t{0}, std::int64_t{2}, std::int64_t{0}});
  // AND binds tighter than OR, so this holds for row 2, where N is 2, and for row 1, where N is 0
  // and K is 1. Row 3 also has N = 0, but its K is 3, so it stays undecided.
  const std::uint32_t two = f.expression(ValueNodeKind::Predicate, "N = 2 OR N = 0 AND K = 1",
                                         BindingMode::Predicate);
  // The helper bound N alone. The expression is kept and given both names, with K read from the
  // frame and N from the source, so one condition mixes the two kinds of read.
  f.plan.nodes[two].payload = BoundNamesPayload{
      std::get<BoundNamesPayload>(f.plan.nodes[two].payload).expression, {"K", "N"}};
  f.plan.nodes[two].reads = {NodeRead{ReadKind::Column, 0, 0}, NodeRead{ReadKind::SourceField, 1, 0}};
  const std::uint32_t big =
      f.expression(ValueNodeKind::Predicate, "8 / N > 1", BindingMode::Predicate);
  PlanValueNode branches;
  branches.kind = ValueNodeKind::Case;
  branches.operands = {{two, kCaseCondition}, {f.literal(std::string("two")), 0},
                       {big, kCaseCondition}, {f.literal(std::string("big")), 0},
                       {f.literal(std::string("other")), 0}};
  const std::uint32_t node = f.add(std::move(branches));
  // Row 1 would divide by zero in the second condition, but the first has already taken it. Row 0
  // gets there and gives 8 / 4 = 2, which is above 1.
  EXPECT_EQ(node_cells_of(f.evaluate(node, {2, 1, 0})),
            (std::vector<OwnedCell>{std::string("two"), std::string("two"), std::string("big")}));
  // Row 3 now reaches the division with N = 0. The failure gives its row number, 3, not its
  // position 1 in the request.
  const auto failed = f.evaluate(node, {0, 3, 2, 1});
  ASSERT_FALSE(failed.has_value());
  const auto* condition = failed.error().get_if<execution_failure::Condition>();
  ASSERT_NE(condition, nullptr);
  EXPECT_EQ(condition->row, 3u);
  EXPECT_EQ(evaluation_diagnostic_kind(condition->failure.cause), DiagnosticKind::DivisionByZero);
}

// Text cells lent from the source compare as the owned cells did, and a
// text column read node copies them into its own buffer.
TEST(ValueNodes, TextConditionsAndReadsOverLentCells) {
  NodeFixture f({std::string("b"), std::string("a"), Missing{}, std::string("bb")});
  // Only b passes both halves: a is not greater than itself, bb is ruled out by the second half,
  // and the missing cell leaves the condition unknown, so it falls to the otherwise value 0. The
  // condition reads N through the frame, the read node further down through the source.
  const std::uint32_t after_a =
      f.expression(ValueNodeKind::Predicate, "N > 'a' AND N <> 'bb'", BindingMode::Predicate);
  PlanValueNode branches;
  branches.kind = ValueNodeKind::Case;
  branches.operands = {{after_a, kCaseCondition}, {f.literal(std::int64_t{1}), 0},
                       {f.literal(std::int64_t{0}), 0}};
  const std::uint32_t node = f.add(std::move(branches));
  EXPECT_EQ(node_cells_of(f.evaluate(node, {0, 1, 2, 3})),
            (std::vector<OwnedCell>{std::int64_t{1}, std::int64_t{0}, std::int64_t{0},
                                    std::int64_t{0}}));
  PlanValueNode read;
  read.kind = ValueNodeKind::SourceRead;
  read.reads = {NodeRead{ReadKind::SourceField, 1, 0}};
  const std::uint32_t text = f.add(std::move(read));
  EXPECT_EQ(node_cells_of(f.evaluate(text, {3, 2, 0})),
            (std::vector<OwnedCell>{std::string("bb"), Missing{}, std::string("b")}));
}

TEST(ValueNodes, FirstAvailableCountsOneUsePerStillMissingRow) {
  NodeFixture f({std::int64_t{1}, Missing{}, Missing{}});
  PlanValueNode read;
  read.kind = ValueNodeKind::ColumnRead;
  read.reads = {NodeRead{ReadKind::Column, 1, 0}};
  const std::uint32_t n = f.add(std::move(read));
  PlanValueNode first;
  first.kind = ValueNodeKind::FirstAvailable;
  // The payload gives the path to count under and the value to fall back on. Rows 1 and 2 are
  // missing in both operands, so they take 0 and make two uses; row 0 is settled by the first
  // operand.
  first.payload = FirstAvailablePayload{"columns.X.missing", std::int64_t{0}};
  first.operands = {{n, 0}, {f.literal(Missing{}), 0}};
  // Adds a copy, so that the same node can be given handlers and added again below.
  const std::uint32_t named = f.add(first);
  EXPECT_EQ(node_cells_of(f.evaluate(named, {0, 1, 2})),
            (std::vector<OwnedCell>{std::int64_t{1}, std::int64_t{0}, std::int64_t{0}}));
  EXPECT_EQ(f.report().back(), (HandlerUse{"columns.X.missing", 2, 1}));
  first.handlers = {0, 1};  // the first handler of kind 1 is counted
  const std::uint32_t handled = f.add(std::move(first));
  EXPECT_EQ(node_cells_of(f.evaluate(handled, {1})), (std::vector<OwnedCell>{std::int64_t{0}}));
  // The report lists the plan's handler entries in their own order, so position 1 is h.missing.
  // The earlier two uses went to columns.X.missing and do not show up here.
  EXPECT_EQ(f.report()[1], (HandlerUse{"h.missing", 1, 1}));
  const std::size_t lines = f.report().size();
  // Row 0 has a value, so the fallback is not used: no line is added to the report and the count
  // stays at 1.
  EXPECT_EQ(node_cells_of(f.evaluate(handled, {0})), (std::vector<OwnedCell>{std::int64_t{1}}));
  EXPECT_EQ(f.report().size(), lines);
  EXPECT_EQ(f.report()[1].count, 1u);
}

TEST(ValueNodes, FormulasFiltersAndReads) {
  NodeFixture f({std::int64_t{4}, std::int64_t{0}, Missing{}});
  const std::uint32_t ratio = f.expression(ValueNodeKind::Formula, "8 / N", BindingMode::Value);
  // Division gives a float even when it comes out even, 8 / 4 = 2.0, and a missing operand gives a
  // missing cell, not a failure. Row 1 is left out here because its N is 0.
  EXPECT_EQ(node_cells_of(f.evaluate(ratio, {0, 2})), (std::vector<OwnedCell>{2.0, Missing{}}));
  const auto by_zero = f.evaluate(ratio, {1});
  ASSERT_FALSE(by_zero.has_value());
  const auto* failure = by_zero.error().get_if<execution_failure::Expression>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->row_key, (RowKey{std::int64_t{1}}));  // a derivation-phase failure names its row
  EXPECT_EQ(evaluation_diagnostic_kind(failure->failure.cause), DiagnosticKind::DivisionByZero);

  const std::uint32_t positive = f.expression(ValueNodeKind::Predicate, "N > 0", BindingMode::Predicate);
  const ColumnEvaluationContext context{FrameView(frame_view::Source{&f.source}),
                                        FrameView(frame_view::Source{&f.source}), &f.frame, 0};
  // The filter keeps an unknown answer apart from a false one: N = 4, 0 and missing give True,
  // False and Missing. The call needs the run that the evaluations above have built.
  const std::uint64_t rows[] = {0, 1, 2};
  EXPECT_EQ(*evaluate_filter_node(*f.run, context, positive, rows),
            (LargeVector<TruthValue>{TruthValue::True, TruthValue::False, TruthValue::Missing}));

  // A source read outside the source names the node and the source row.
  PlanValueNode beyond;
  beyond.kind = ValueNodeKind::SourceRead;
  // The source has two fields, so field 5 is out of range. The error carries the node's display
  // text, and row 2 appears both in the bounds and as the source row.
  beyond.reads = {NodeRead{ReadKind::SourceField, 5, 0}};
  beyond.display = "LB.X";
  const std::uint32_t outside = f.add(std::move(beyond));
  EXPECT_EQ(f.evaluate(outside, {2}).error(),
            ExecutionError(execution_failure::FieldRead{"LB.X", OutOfBounds{2, 5}, std::nullopt, 2}));
  PlanValueNode window;
  window.kind = ValueNodeKind::ColumnRead;
  window.reads = {NodeRead{ReadKind::Window, 0, 0}};
  const std::uint32_t bad = f.add(std::move(window));
  // A window read where the context holds source views, and an index beyond the plan's nodes, both
  // throw instead of coming back as an ExecutionError.
  EXPECT_THROW((void)f.evaluate(bad, {0}), InternalError);
  EXPECT_THROW((void)f.evaluate(99, {0}), InternalError);
}

TEST(ValueNodes, RowKeysNeedEveryKeyCellCompleted) {
  NodeFixture f({std::int64_t{4}, std::int64_t{0}});
  // Nothing is evaluated in this test, so the run has to be made by hand.
  f.run = std::make_unique<RunState>(f.plan, f.source, std::vector<const RowSource*>{}, nullptr,
                                     nullptr, HashSeed{1}, engine_reach());
  const ColumnEvaluationContext context{FrameView(frame_view::Source{&f.source}),
                                        FrameView(frame_view::Source{&f.source}), &f.frame, 0};
  write_frame_cell(f.frame, 1, 0, Missing{});  // completed, and missing
  EXPECT_EQ(read_complete_row_key(*f.run->plan, context, 1), (RowKey{Missing{}}));
  EXPECT_EQ(wrap_cell_failure(*f.run->plan, context, Diagnostic{}, true, 1),
            ExecutionError(execution_failure::Cell{Diagnostic{}, RowKey{Missing{}}}));
  // Row 0 had its key cell completed by the fixture. Clearing the validity undoes that, and the
  // answer becomes no key at all, unlike row 1, whose key exists and contains a missing cell.
  clear_cell_validity(f.frame, 0, 0);
  EXPECT_EQ(read_complete_row_key(*f.run->plan, context, 0), std::nullopt);
  // The run sees this change because it points at the same plan. With the override set, row 0
  // yields an empty key although its cell is still not completed.
  f.plan.output.key_override = true;
  EXPECT_EQ(read_complete_row_key(*f.run->plan, context, 0), RowKey{});
}

TEST(FrameViews, WindowsExtendedViewsAndLogicalTypes) {
  std::vector<OwnedCell> numbers;
  for (std::int64_t row = 0; row < 9; ++row) numbers.push_back(row);
  const Frame tall = testing::frame_of_cells({numbers});
  const std::vector<FieldDescriptor> fields{{"A", ColumnType::Float}, {"B", ColumnType::Date}};
  // The window starts at row 5 and is 3 rows long, so its row 2 is the frame's row 7. Row 3 is
  // refused even though the frame goes on to row 8, and the error counts rows from the window's
  // start.
  const FrameView window(frame_view::Window{&tall, 5, 3, fields});
  EXPECT_EQ(read_frame_cell(window, 2, 0), CellRef(std::int64_t{7}));
  EXPECT_EQ(read_frame_cell(window, 3, 0), std::unexpected(OutOfBounds{3, 0}));
  // Types come from the field descriptors, not from the single column of cells beneath. Column 1
  // is a date, and column 2, which has no descriptor, reports Missing.
  const std::uint64_t columns[] = {1, 2};
  EXPECT_EQ(column_logical_types(window, columns),
            (std::vector<ValueKind>{ValueKind::Date, ValueKind::Missing}));

  const Frame two = testing::frame_of_cells({{std::int64_t{0}, std::int64_t{1}},
                                             {std::int64_t{0}, std::int64_t{1}}});
  std::vector<OwnedCell> appended;
  for (std::int64_t cell = 0; cell < 6; ++cell) appended.push_back(cell * 10);
  // Three appended columns follow the frame's two, which makes columns 0 to 4 over two rows. Row
  // 1, column 4 is therefore the last of the six appended cells, 50; row 2 and column 5 are each
  // one too far.
  const FrameView extended(frame_view::Extended{3, &two, appended, {}});
  EXPECT_EQ(read_frame_cell(extended, 1, 4), CellRef(std::int64_t{50}));
  EXPECT_EQ(read_frame_cell(extended, 2, 2), std::unexpected(OutOfBounds{2, 2}));
  EXPECT_EQ(read_frame_cell(extended, 1, 5), std::unexpected(OutOfBounds{1, 5}));

  // Each pair is a column index and a cell. An integer fits a float column, and the logical type
  // Missing accepts the bool, but Int does not. Taking the first pair alone leaves the bool out,
  // so the same types then match.
  const std::pair<std::uint64_t, CellRef> values[] = {{0, std::int64_t{1}}, {1, true}};
  const ValueKind float_then_any[] = {ValueKind::Float, ValueKind::Missing};
  const ValueKind float_then_int[] = {ValueKind::Float, ValueKind::Int};
  EXPECT_TRUE(value_kinds_match_logical_types(values, float_then_any));
  EXPECT_FALSE(value_kinds_match_logical_types(values, float_then_int));
  EXPECT_TRUE(value_kinds_match_logical_types(std::span(values).first(1), float_then_int));
  // A missing cell is refused even by the logical type that accepted a bool above.
  EXPECT_FALSE(value_kind_fits_logical_type(Missing{}, ValueKind::Missing));
}

}  // namespace
}  // namespace quelt
