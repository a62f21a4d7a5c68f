/*
 * Evaluates aggregate nodes over small hand-made tables and compares the answer of every frame row
 * with values worked out by hand or by a second evaluation path. A fixture turns rows into both a
 * source and a frame, binds expression text into an aggregate plan, adds it to the plan's nodes
 * and evaluates it by node index. Grouped aggregates read the run's own rows, keyed ones read a
 * related table through a key in the current row, and driver ones read the source row behind the
 * frame row. Filters and derived columns are nodes of the same plan, so they must be added to the
 * fixture that uses them.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/grouping/aggregates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/dataset/columnar/plan/aggregate_plan.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/binder.h"
#include "core/internal_error.h"
#include "support/fake_plan_view.h"
#include "support/predicate_nodes.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakePlanView;
using testing::FakeRowSource;

// The three helpers pick the alternative an OwnedCell holds. Expected cells therefore differ by
// type as well as by value: aint(3) is not equal to afloat(3.0).
OwnedCell atext(const char* value) { return std::string(value); }
OwnedCell aint(std::int64_t value) { return value; }
OwnedCell afloat(double value) { return value; }

// The position in this list is the column index used throughout: 0 USUBJID, 1 PARAMCD, 2 AVAL, 3
// GRP. The declared types are not enforced on the cells, and some tests put a float into GRP on
// purpose.
const std::vector<FieldDescriptor> kFrameFields{
    {"USUBJID", ColumnType::Str}, {"PARAMCD", ColumnType::Str}, {"AVAL", ColumnType::Float},
    {"GRP", ColumnType::Int}};

// A frame of the given rows over the frame fields, row r standing for source
// row r of a source with the same cells; region 0 has the frame's columns.
struct AggregateFixture {
  FakePlanView plan;
  FakeRowSource source;
  Frame frame;
  std::vector<FieldDescriptor> related_fields;
  // Null unless a keyed fixture fills it; context() then reads the related table instead of the
  // source.
  std::unique_ptr<FakeRowSource> related;

  explicit AggregateFixture(std::vector<std::vector<OwnedCell>> rows)
      : source(kFrameFields, columns_of(rows), rows.size()), frame(new_frame_builder(kFrameFields.size())) {
    plan.output_columns = kFrameFields;
    plan.output = PlanRegion{0, 1, 0, static_cast<std::uint32_t>(kFrameFields.size()), 0, 1, 0, 0, false, {}, {}};
    for (std::uint64_t row = 0; row < rows.size(); ++row) {
      // One source row per frame row, with the same number, is what lets a driver aggregate find
      // the row behind frame row r.
      const std::uint64_t sources[] = {row};
      append_builder_row(frame, 0, RowOriginKind::BuiltRow, row, sources);
      for (std::uint64_t column = 0; column < rows[row].size(); ++column) {
        write_frame_owned_cell(frame, row, column, rows[row][column]);
      }
    }
  }

  // Turns rows into columns, since the source is stored by column while the tests are written by
  // row. Each row needs a cell for all four fields because the index is not checked. With no rows
  // the result is still four columns, all empty.
  static std::vector<std::vector<OwnedCell>> columns_of(const std::vector<std::vector<OwnedCell>>& rows) {
    std::vector<std::vector<OwnedCell>> columns(kFrameFields.size());
    for (const auto& row : rows) {
      for (std::size_t column = 0; column < columns.size(); ++column) columns[column].push_back(row[column]);
    }
    return columns;
  }

  // The returned index is how other parts of the plan refer to the node, for example as an
  // aggregate's filter. It stays valid because nodes are only appended here.
  std::uint32_t add_node(PlanValueNode node) {
    plan.nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(plan.nodes.size() - 1);
  }

  // An aggregate of the expression: each reduction of a column becomes a
  // Field binding, any other a per-row Expression binding. `fields` names
  // the related view's columns the expression reads.
  std::uint32_t aggregate(std::string_view text, AggregateSource source,
                          std::vector<AggregateFieldColumn> fields, AggregatePlan extra = {},
                          bool row_count = false) {
    // Text that does not bind stops the test here, so the dereferences of bound below are sound.
    auto bound = bind_expression(text, BindingMode::Aggregate, "columns.X.derivation");
    QUELT_CHECK(bound.has_value(), "a test aggregate that binds");
    auto plan_entry = std::make_shared<AggregatePlan>(std::move(extra));
    plan_entry->name = "columns.X";
    plan_entry->expression_text = std::string(text);
    plan_entry->source = std::move(source);
    // Callers may list the fields in any order; the plan holds them sorted by name. The frame
    // fields, for instance, become AVAL, GRP, PARAMCD, USUBJID, each still with its own column
    // index.
    std::sort(fields.begin(), fields.end(),
              [](const AggregateFieldColumn& a, const AggregateFieldColumn& b) { return a.name < b.name; });
    plan_entry->fields = std::move(fields);
    for (std::size_t entry = 0; entry < bound->reductions.size(); ++entry) {
      const AdmittedReduction& reduction = bound->reductions[entry];
      AggregateBinding binding;
      binding.reducer = reduction.reducer;
      // Ties the binding to its place among the expression's reductions, so bindings and
      // reductions stay in the same order.
      binding.reduction = entry;
      // Takes priority over the argument's form: with row_count set, COUNT(AVAL) counts rows and
      // does not look at whether AVAL is present.
      if (row_count) {
        binding.kind = AggregateBindingKind::RowCount;
      } else if (const auto* column = std::get_if<reduction_argument::Column>(&reduction.argument)) {
        // The kind keeps its default here, as in MEAN(AVAL). An argument such as AVAL * 2 goes to
        // the next branch and has no field name.
        binding.field = column->name;
      } else {
        binding.kind = AggregateBindingKind::Expression;
      }
      plan_entry->bindings.push_back(std::move(binding));
    }
    // Must be copied before the next statement moves the bound expression away; the loop above
    // reads its reductions for the same reason.
    if (bound->root_reduction) plan_entry->variable = *bound->root_reduction;
    plan_entry->expression = std::make_shared<const BoundExpression>(std::move(*bound));
    PlanValueNode node;
    node.kind = ValueNodeKind::Aggregate;
    // The node shares the plan as const, so it cannot be altered through the node after this
    // point.
    node.payload = std::shared_ptr<const AggregatePlan>(std::move(plan_entry));
    return add_node(std::move(node));
  }

  // A predicate over related-view columns, each name read from its column.
  std::uint32_t filter(std::string_view text, std::vector<std::pair<std::string, std::uint32_t>> names) {
    return add_node(testing::predicate_node(text, "columns.X.filter", std::move(names), ReadKind::SourceField));
  }


  // Both views show the table the aggregate selects from, while the frame stays the place the
  // current row is read from. run_first is the first frame row that belongs to the run; rows
  // before it are not members of a group.
  ColumnEvaluationContext context(std::uint64_t run_first = 0) {
    const FrameView view = related ? FrameView(frame_view::Source{related.get()})
                                   : FrameView(frame_view::Source{&source});
    ColumnEvaluationContext result{view, view, &frame, 0};
    result.run_first = run_first;
    return result;
  }

  // Evaluates the node at every frame row and returns one cell per row, or the first error instead
  // of any cells. Each call makes its own RunState, so no answer or handler count from an earlier
  // call can affect it.
  std::expected<std::vector<OwnedCell>, ExecutionError> values(std::uint32_t node,
                                                                std::uint64_t run_first = 0) {
    RunState run(plan, source, {}, nullptr, nullptr, HashSeed{11}, engine_reach());
    // Asks for all frame rows even when run_first is above zero, so the answers of rows before the
    // run are checked too.
    std::vector<std::uint64_t> rows(frame.row_count());
    for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
    auto column = evaluate_value_node(run, context(run_first), node, rows, true);
    if (!column) return std::unexpected(std::move(column).error());
    return collect_owned_cells(*column, 0, rows.size());
  }
};

const std::vector<AggregateFieldColumn> kFrameAggregateFields{
    {"USUBJID", 0}, {"PARAMCD", 1}, {"AVAL", 2}, {"GRP", 3}};

// The keys are frame column indexes. An empty list puts all rows of the run in one group.
AggregatePlan grouped_by(std::vector<std::uint64_t> keys) {
  AggregatePlan plan;
  plan.group_keys = std::move(keys);
  return plan;
}

TEST(Aggregates, GroupedOverTheRunsRows) {
  // Groups by GRP: 1 holds 2.0 and 4.0; Missing holds 10.0 and 20.0; Float
  // 1.0 is a group of its own; row 5 has no AVAL.
  AggregateFixture fixture({{atext("A"), atext("P"), afloat(2.0), aint(1)},
                            {atext("B"), atext("P"), afloat(10.0), Missing{}},
                            {atext("C"), atext("P"), afloat(4.0), aint(1)},
                            {atext("D"), atext("P"), afloat(20.0), Missing{}},
                            {atext("E"), atext("P"), afloat(7.0), afloat(1.0)},
                            {atext("F"), atext("P"), Missing{}, aint(9)}});
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::uint64_t> keys;
    std::vector<OwnedCell> expected;
  };
  // Group 1 has mean (2 + 4) / 2 = 3 and the Missing group (10 + 20) / 2 = 15. Without keys the
  // sum is 2 + 10 + 4 + 20 + 7 = 43. Row 5 is alone in group 9 with no AVAL: its mean is Missing,
  // but its count is 0 because the group does have a row. In the last case row 0 gives 6 + 1 = 7,
  // and a Missing on either side of the plus makes the result Missing.
  const Case cases[] = {
      {"mean per group; a missing key groups with missing keys; 1 and 1.0 apart", "MEAN(AVAL)", {3},
       {afloat(3.0), afloat(15.0), afloat(3.0), afloat(15.0), afloat(7.0), Missing{}}},
      {"max per group", "MAX(AVAL)", {3},
       {afloat(4.0), afloat(20.0), afloat(4.0), afloat(20.0), afloat(7.0), Missing{}}},
      {"no group keys: every row of the run", "SUM(AVAL)", {},
       std::vector<OwnedCell>(6, afloat(43.0))},
      {"a count counts the present values", "COUNT(AVAL)", {3},
       {aint(2), aint(2), aint(2), aint(2), aint(1), aint(0)}},
      {"an expression over the answers and a field read at the first row",
       "SUM(AVAL) + GRP", {3}, {afloat(7.0), Missing{}, afloat(7.0), Missing{}, afloat(8.0), Missing{}}},
  };
  for (const Case& entry : cases) {
    const std::uint32_t node =
        fixture.aggregate(entry.text, aggregate_source::Grouped{}, kFrameAggregateFields, grouped_by(entry.keys));
    const auto values = fixture.values(node);
    ASSERT_TRUE(values.has_value()) << entry.name;
    EXPECT_EQ(*values, entry.expected) << entry.name;
  }
}

TEST(Aggregates, NoRelatedRowsGiveMissingEvenForACount) {
  // The filter keeps no row: a count or a row count is Missing rather than 0.
  AggregateFixture fixture({{atext("A"), atext("P"), afloat(2.0), aint(1)},
                            {atext("B"), atext("P"), afloat(3.0), aint(1)}});
  AggregatePlan extra = grouped_by({3});
  // No AVAL is above 100, so both groups of members are empty. This differs from a selected row
  // whose value is Missing, which counts as 0.
  extra.filter = fixture.filter("AVAL > 100", {{"AVAL", 2}});
  const std::uint32_t count = fixture.aggregate("COUNT(AVAL)", aggregate_source::Grouped{},
                                                kFrameAggregateFields, extra);
  // The same plan is passed again by copy; only the binding kind changes, to a row count.
  const std::uint32_t rows = fixture.aggregate("COUNT(AVAL)", aggregate_source::Grouped{},
                                               kFrameAggregateFields, extra, true);
  EXPECT_EQ(fixture.values(count), (std::vector<OwnedCell>{Missing{}, Missing{}}));
  EXPECT_EQ(fixture.values(rows), (std::vector<OwnedCell>{Missing{}, Missing{}}));
  // Without the filter the row count counts the group's rows.
  const std::uint32_t all_rows = fixture.aggregate("COUNT(AVAL)", aggregate_source::Grouped{},
                                                   kFrameAggregateFields, grouped_by({3}), true);
  EXPECT_EQ(fixture.values(all_rows), (std::vector<OwnedCell>{aint(2), aint(2)}));
}

TEST(Aggregates, GroupedWindowStartingInsideTheFrame) {
  // The run covers frame rows 2 to 4; rows 0 and 1 lie before it and read
  // the group of their key within the run, or nothing.
  AggregateFixture fixture({{atext("A"), atext("P"), afloat(100.0), aint(1)},
                            {atext("B"), atext("P"), afloat(100.0), aint(5)},
                            {atext("C"), atext("P"), afloat(1.0), aint(1)},
                            {atext("D"), atext("P"), afloat(2.0), aint(2)},
                            {atext("E"), atext("P"), afloat(3.0), aint(1)}});
  const std::uint32_t node = fixture.aggregate("SUM(AVAL)", aggregate_source::Grouped{},
                                               kFrameAggregateFields, grouped_by({3}));
  // The group of key 1 holds rows 2 and 4, so 1 + 3 = 4, and row 0 reads that answer through its
  // key. Key 5 occurs only before the run, so row 1 gets Missing. A sum of 100 or more would mean
  // that rows 0 or 1 had been taken in.
  EXPECT_EQ(fixture.values(node, 2),
            (std::vector<OwnedCell>{afloat(4.0), Missing{}, afloat(4.0), afloat(2.0), afloat(4.0)}));
}

TEST(Aggregates, StrJoinSeesOrderedRowsWhileSumSeesSelectionOrder) {
  AggregateFixture fixture({{atext("A"), atext("C"), afloat(1.0), aint(1)},
                            {atext("A"), atext("A"), afloat(2.0), aint(1)},
                            {atext("A"), atext("B"), afloat(4.0), aint(1)},
                            {atext("A"), atext("A"), afloat(8.0), aint(1)}});
  AggregatePlan extra = grouped_by({0});
  // Orders by column 1, PARAMCD. Rows 1 and 3 tie on A and keep their selection order, which puts
  // 2 before 8.
  extra.order_by = {RelationOrderTerm{1, false, false}};
  extra.options.separator = ",";
  const std::uint32_t joined =
      fixture.aggregate("STR_JOIN(AVAL)", aggregate_source::Grouped{}, kFrameAggregateFields, extra);
  const std::uint32_t sum =
      fixture.aggregate("SUM(AVAL)", aggregate_source::Grouped{}, kFrameAggregateFields, extra);
  // Ordered by PARAMCD: A (2.0), A (8.0, later in selection order), B, C.
  EXPECT_EQ(fixture.values(joined), std::vector<OwnedCell>(4, atext("2,8,4,1")));
  EXPECT_EQ(fixture.values(sum), std::vector<OwnedCell>(4, afloat(15.0)));
}

// The group's value of every row, as text that tells 0.0 from -0.0.
std::vector<std::string> signed_cell_texts(const std::vector<OwnedCell>& cells) {
  std::vector<std::string> texts;
  for (const OwnedCell& cell : cells) {
    if (const auto* real = std::get_if<double>(&cell)) {
      texts.push_back((std::signbit(*real) ? "f-" : "f+") + std::to_string(std::fabs(*real)));
    } else if (const auto* number = std::get_if<std::int64_t>(&cell)) {
      texts.push_back("i" + std::to_string(*number));
    } else {
      texts.push_back(std::holds_alternative<Missing>(cell) ? "." : "?");
    }
  }
  return texts;
}

TEST(Aggregates, GroupedReductionsOfAllRowsAgreeWithTheRowByRowPath) {
  // A request for every row of the run reduces each group in one pass over
  // the rows; the row-by-row evaluation reduces each group's member list.
  // Subject G holds only missing values, H sums past the largest float;
  // ties between 0.0 and -0.0 keep the first.
  std::mt19937 random(5);
  std::vector<std::vector<OwnedCell>> rows;
  const char* subjects[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
  for (int row = 0; row < 400; ++row) {
    const char* subject = subjects[random() % 8];
    // Values run from -1.0 to 1.0 in steps of 0.25, which binary floats hold exactly, so most sums
    // do not depend on rounding.
    OwnedCell value = afloat(static_cast<double>(random() % 9) * 0.25 - 1.0);
    // About a quarter of the rows get a signed zero, which gives MIN and MAX the ties whose first
    // member must win.
    if (random() % 4 == 0) value = afloat(random() % 2 ? 0.0 : -0.0);
    if (random() % 7 == 0) value = Missing{};
    OwnedCell number = aint(static_cast<std::int64_t>(random() % 11) - 5);
    if (random() % 7 == 0) number = Missing{};
    // The overrides for G and H come after the random draws so that they win. H therefore has
    // 1e308 in every one of its rows, even where Missing was drawn, and two such rows already add
    // up to infinity.
    if (subject[0] == 'G') value = number = Missing{};
    if (subject[0] == 'H') value = afloat(1e308);
    rows.push_back({atext(subject), atext("P"), std::move(value), std::move(number)});
  }
  AggregateFixture fixture(std::move(rows));
  for (const char* text : {"MEAN(AVAL)", "SUM(AVAL)", "MIN(AVAL)", "MAX(AVAL)", "COUNT(AVAL)", "MEAN(GRP)",
                           "SUM(GRP)", "MIN(GRP)", "MAX(GRP)", "COUNT(GRP)"}) {
    SCOPED_TRACE(text);
    const std::uint32_t node =
        fixture.aggregate(text, aggregate_source::Grouped{}, kFrameAggregateFields, grouped_by({0}));
    const auto together = fixture.values(node);
    ASSERT_TRUE(together.has_value());
    // A separate run makes the row-by-row path do its own work instead of finding answers left by
    // the request for all rows. It is shared by the 400 single-row calls of this expression.
    RunState run(fixture.plan, fixture.source, {}, nullptr, nullptr, HashSeed{11}, engine_reach());
    std::vector<OwnedCell> by_row;
    for (std::uint64_t row = 0; row < fixture.frame.row_count(); ++row) {
      auto cell = evaluate_aggregate_node(run, fixture.context(), node, row);
      ASSERT_TRUE(cell.has_value());
      by_row.push_back(std::move(*cell));
    }
    // Compares row by row, so each subject's answer is checked at all of its rows and not once per
    // group.
    EXPECT_EQ(signed_cell_texts(*together), signed_cell_texts(by_row));
  }
  // An int sum past the 64-bit range fails alike both ways.
  AggregateFixture overflowing({{atext("A"), atext("P"), Missing{}, aint(INT64_MAX)},
                                {atext("B"), atext("P"), Missing{}, aint(1)},
                                {atext("A"), atext("P"), Missing{}, aint(1)}});
  const std::uint32_t sum =
      overflowing.aggregate("SUM(GRP)", aggregate_source::Grouped{}, kFrameAggregateFields, grouped_by({0}));
  const auto together = overflowing.values(sum);
  ASSERT_FALSE(together.has_value());
  EXPECT_NE(together.error().get_if<execution_failure::AggregateArithmetic>(), nullptr);
  RunState run(overflowing.plan, overflowing.source, {}, nullptr, nullptr, HashSeed{11},
               engine_reach());
  // Row 0 is in the overflowing group. The two errors are compared in full below, so they must
  // agree in their details and not just in kind.
  const auto by_row = evaluate_aggregate_node(run, overflowing.context(), sum, 0);
  ASSERT_FALSE(by_row.has_value());
  EXPECT_EQ(together.error(), by_row.error());
}

TEST(Aggregates, AggregatesOfOneRunSharingAGroupingKeepTheirOwnFiltersAndAnswers) {
  // One run evaluates aggregates over the same group key with different
  // filters, over another key, and over another window: each gives what it
  // gives in a run of its own, in either order of evaluation.
  AggregateFixture fixture({{atext("A"), atext("P"), afloat(1.0), aint(1)},
                            {atext("A"), atext("Q"), afloat(2.0), aint(2)},
                            {atext("B"), atext("P"), afloat(4.0), aint(1)},
                            {atext("A"), atext("P"), afloat(8.0), aint(2)},
                            {atext("B"), atext("P"), afloat(16.0), aint(2)},
                            {atext("C"), atext("Q"), Missing{}, aint(1)}});
  // low and high have the same keys and differ only in the filter, so an answer stored by keys
  // alone would be given to the wrong one of them.
  AggregatePlan low = grouped_by({0, 1});
  low.filter = fixture.filter("GRP = 1", {{"GRP", 3}});
  AggregatePlan high = grouped_by({0, 1});
  high.filter = fixture.filter("GRP = 2", {{"GRP", 3}});
  // The reversed keys {1, 0} form the same groups as {0, 1} under a different key order, and {3}
  // forms different groups.
  const std::uint32_t nodes[] = {
      fixture.aggregate("MAX(AVAL)", aggregate_source::Grouped{}, kFrameAggregateFields, low),
      fixture.aggregate("MAX(AVAL)", aggregate_source::Grouped{}, kFrameAggregateFields, high),
      fixture.aggregate("SUM(AVAL)", aggregate_source::Grouped{}, kFrameAggregateFields, grouped_by({0, 1})),
      fixture.aggregate("SUM(AVAL)", aggregate_source::Grouped{}, kFrameAggregateFields, grouped_by({1, 0})),
      fixture.aggregate("SUM(AVAL)", aggregate_source::Grouped{}, kFrameAggregateFields, grouped_by({3}))};
  const std::uint64_t windows[] = {0, 2};
  // Filled window by window: entries 0 to 4 belong to the window starting at row 0, entries 5 to 9
  // to the one starting at row 2.
  std::vector<std::vector<OwnedCell>> alone;
  for (const std::uint64_t first : windows) {
    for (const std::uint32_t node : nodes) {
      auto values = fixture.values(node, first);
      ASSERT_TRUE(values.has_value());
      alone.push_back(std::move(*values));
    }
  }
  // The filter limits which rows are members, not which rows may ask. Row 3 has GRP 2 and is no
  // member, yet it reads 1 from row 0, which has the same key A, P. Row 1 is the sole holder of A,
  // Q and is filtered out, so it gets Missing. Row 5 is kept, but has no AVAL.
  EXPECT_EQ(alone[0], (std::vector<OwnedCell>{afloat(1.0), Missing{}, afloat(4.0), afloat(1.0),
                                              afloat(4.0), Missing{}}));
  EXPECT_EQ(alone[1], (std::vector<OwnedCell>{afloat(8.0), afloat(2.0), afloat(16.0), afloat(8.0),
                                              afloat(16.0), Missing{}}));
  std::vector<std::uint64_t> rows(fixture.frame.row_count());
  for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "last node first" : "first node first");
    // One run serves all ten evaluations, so anything it keeps between them is shared. A new run
    // per direction means the reversed pass starts without results of the first.
    RunState run(fixture.plan, fixture.source, {}, nullptr, nullptr, HashSeed{11}, engine_reach());
    std::vector<std::vector<OwnedCell>> together(alone.size());
    for (std::size_t step = 0; step < alone.size(); ++step) {
      const std::size_t entry = reversed ? alone.size() - 1 - step : step;
      // Undoes the layout of alone with five nodes per window: entry 7 is window 7 / 5 = 1,
      // starting at row 2, and node 7 % 5 = 2.
      const std::uint64_t first = windows[entry / std::size(nodes)];
      auto column =
          evaluate_value_node(run, fixture.context(first), nodes[entry % std::size(nodes)], rows, true);
      ASSERT_TRUE(column.has_value());
      // Stored by entry and not by step, so both directions can be compared with alone as it is.
      together[entry] = collect_owned_cells(*column, 0, rows.size());
    }
    EXPECT_EQ(together, alone);
  }
}

// Keyed aggregates read a related table by the current row's key.
struct KeyedFixture : AggregateFixture {
  // The three frame rows ask with the keys 3, 4 and Missing in GRP, so each expected list below
  // has its answers in that order. The related table comes in by column, and at least one column
  // is needed because the row count is taken from the first.
  KeyedFixture(std::vector<FieldDescriptor> fields, std::vector<std::vector<OwnedCell>> columns)
      : AggregateFixture({{atext("A"), atext("P"), Missing{}, aint(3)},
                          {atext("B"), atext("P"), Missing{}, aint(4)},
                          {atext("C"), atext("P"), Missing{}, Missing{}}}) {
    // Must be read before the columns are moved into the related source.
    const std::uint64_t rows = columns.front().size();
    related_fields = std::move(fields);
    related = std::make_unique<FakeRowSource>(related_fields, std::move(columns), rows);
  }

  // Joins the related column 0, K, to the current row's column 3, GRP, and replaces any key
  // bindings already in extra. T is listed even for tables with two columns, where no expression
  // reads it.
  std::uint32_t keyed(std::string_view text, AggregatePlan extra = {}) {
    extra.key_bindings = {AggregateKeyBinding{0, "GRP", 3}};
    return aggregate(text, aggregate_source::Keyed{}, {{"K", 0}, {"V", 1}, {"T", 2}}, std::move(extra));
  }
};

TEST(Aggregates, KeyedMatchesByValueThroughIndexAndScan) {
  // Key 3 finds 3 and 3.0; a Missing key selects nothing.
  {
    KeyedFixture indexed({{"K", ColumnType::Float}, {"V", ColumnType::Int}},
                         {{afloat(3.0), aint(3), afloat(4.0), Missing{}, afloat(3.0)},
                          {aint(1), aint(2), aint(4), aint(8), aint(16)}});
    // Key 3 selects related rows 0, 1 and 4: 1 + 2 + 16 = 19. The related row with a Missing key
    // holds 8, which is in no answer: Missing does not match Missing here, unlike in grouping.
    EXPECT_EQ(indexed.values(indexed.keyed("SUM(V)")),
              (std::vector<OwnedCell>{aint(19), aint(4), Missing{}}));
  }
  {
    // A text cell in the int key column: no index; the scan meets the
    // conflict only at the row that holds it.
    KeyedFixture scanned({{"K", ColumnType::Int}, {"V", ColumnType::Int}},
                         {{aint(3), afloat(3.0), aint(4)}, {aint(1), aint(2), aint(4)}});
    // The float 3.0 in the integer key column still matches key 3, so row 0 gets 1 + 2 = 3.
    EXPECT_EQ(scanned.values(scanned.keyed("SUM(V)")),
              (std::vector<OwnedCell>{aint(3), aint(4), Missing{}}));
    KeyedFixture conflicting({{"K", ColumnType::Int}, {"V", ColumnType::Int}},
                             {{aint(3), atext("x"), aint(4)}, {aint(1), aint(2), aint(4)}});
    // Looking for key 3 reaches the text at related row 1, and that ends the evaluation for all
    // rows with an error instead of skipping the row.
    const auto failed = conflicting.values(conflicting.keyed("SUM(V)"));
    ASSERT_FALSE(failed.has_value());
    const auto* mismatch = failed.error().get_if<execution_failure::DiagnosticFailure>();
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->diagnostic.code, DiagnosticKind::LookupKeyType);
  }
}

TEST(Aggregates, KeyedRangeAndFilter) {
  // Rows of key 3 with an upper bound U: the operand (the frame's AVAL
  // column, 5) must not exceed it; a Missing bound never holds.
  KeyedFixture fixture({{"K", ColumnType::Int}, {"V", ColumnType::Int}, {"U", ColumnType::Int}},
                       {{aint(3), aint(3), aint(3), aint(3)},
                        {aint(1), aint(2), aint(4), aint(8)},
                        {aint(5), aint(4), Missing{}, aint(9)}});
  // Changes the frame alone, after the fixture was built. The operand is read from the current
  // row, and rows 1 and 2 keep a Missing AVAL.
  write_frame_owned_cell(fixture.frame, 0, 2, afloat(5.0));
  AggregatePlan extra;
  // There is no lower bound. The two 2s belong to different tables: the first is the related
  // column U, the second the frame column AVAL.
  extra.range = AggregateRange{std::nullopt, 2, CurrentField{current_field::Column{2}}, "AVAL"};
  // The bounds 5 and 9 admit the operand 5, since equality is allowed, giving 1 + 8 = 9; bound 4
  // and the Missing bound do not. Key 4 has no related rows, so row 1 is Missing.
  EXPECT_EQ(fixture.values(fixture.keyed("SUM(V)", extra)),
            (std::vector<OwnedCell>{aint(9), Missing{}, Missing{}}));
  AggregatePlan filtered;
  filtered.filter = fixture.filter("V > 1", {{"V", 1}});
  // The first related row has V 1 and is dropped: 2 + 4 + 8 = 14.
  EXPECT_EQ(fixture.values(fixture.keyed("SUM(V)", filtered)),
            (std::vector<OwnedCell>{aint(14), Missing{}, Missing{}}));
  // A plain field is read at the first key-matching row, which the filter
  // rejected (U 5, where the first kept row holds 4).
  KeyedFixture named({{"K", ColumnType::Int}, {"V", ColumnType::Int}, {"U", ColumnType::Int}},
                     {{aint(3), aint(3), aint(3), aint(3)},
                      {aint(1), aint(2), aint(4), aint(8)},
                      {aint(5), aint(4), Missing{}, aint(9)}});
  AggregatePlan named_filter;
  named_filter.filter = named.filter("V > 1", {{"V", 1}});
  // Set by hand because the call below goes to aggregate() directly, to name the third column U;
  // keyed() would name it T.
  named_filter.key_bindings = {AggregateKeyBinding{0, "GRP", 3}};
  // The sum is 14 and U is 5, giving 19. Reading U from the first row the filter kept would give
  // 18.
  EXPECT_EQ(named.values(named.aggregate("SUM(V) + U", aggregate_source::Keyed{},
                                         {{"K", 0}, {"V", 1}, {"U", 2}}, named_filter)),
            (std::vector<OwnedCell>{aint(19), Missing{}, Missing{}}));
}

TEST(Aggregates, ReductionFailuresAsTheRunReportsThem) {
  KeyedFixture fixture({{"K", ColumnType::Int}, {"V", ColumnType::Int}, {"T", ColumnType::Str}},
                       {{aint(3), aint(3), aint(4)},
                        {aint(INT64_MAX), aint(1), aint(5)},
                        {atext("x"), atext("y"), atext("z")}});
  // Makes USUBJID the row key, so failures at row 0 are expected to carry A.
  fixture.plan.key_columns = {ColumnId{0}};
  {
    // ONLY over two rows names the group keys and the record count; an
    // aggregate read through its region's driver source (that of the rows'
    // one template) carries the key.
    fixture.plan.row_templates.push_back(testing::FakeTemplate{});
    AggregatePlan extra;
    extra.group_by = {{"USUBJID", 0}};
    extra.region = true;
    const auto failed = fixture.values(fixture.keyed("ONLY(V)", extra));
    ASSERT_FALSE(failed.has_value());
    const auto* cell = failed.error().get_if<execution_failure::Cell>();
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->diagnostic.code, DiagnosticKind::AggregateMultipleRecords);
    // Key 3 matches two related rows, which is one more than ONLY accepts.
    EXPECT_EQ(cell->diagnostic.context.find("record_count")->as_number().text(), "2");
    EXPECT_EQ(cell->row_key, (RowKey{atext("A")}));
  }
  {
    // Row 0 overflows; the failure carries its key.
    const auto failed = fixture.values(fixture.keyed("SUM(V)"));
    // INT64_MAX + 1 is out of range for the integer sum of key 3.
    ASSERT_FALSE(failed.has_value());
    const auto* arithmetic = failed.error().get_if<execution_failure::AggregateArithmetic>();
    ASSERT_NE(arithmetic, nullptr);
    EXPECT_EQ(arithmetic->kind, DiagnosticKind::IntegerOverflow);
    EXPECT_EQ(arithmetic->row_key, (RowKey{atext("A")}));
  }
  {
    const auto failed = fixture.values(fixture.keyed("GEOMEAN(T)"));
    ASSERT_FALSE(failed.has_value());
    const auto* input = failed.error().get_if<execution_failure::ReductionInput>();
    ASSERT_NE(input, nullptr);
    // The error names the related column that was reduced and the kind of value found in it.
    EXPECT_EQ(input->source, "T");
    EXPECT_EQ(input->kind, ValueKind::Str);
  }
  // ONLY over one row is that row's value.
  fixture.plan.key_columns.clear();
  KeyedFixture single({{"K", ColumnType::Int}, {"V", ColumnType::Int}}, {{aint(3)}, {aint(42)}});
  // Key 4 has no related row here. ONLY fails on too many rows, but gives Missing for none.
  EXPECT_EQ(single.values(single.keyed("ONLY(V)")), (std::vector<OwnedCell>{aint(42), Missing{}, Missing{}}));
}

TEST(Aggregates, DerivedColumnsConvertEachRelatedRow) {
  // D is T converted to int per related row; "x" does not convert and takes
  // the fallback 0 (its handler counted once) or fails without a handler.
  KeyedFixture fixture({{"K", ColumnType::Int}, {"V", ColumnType::Int}, {"T", ColumnType::Str}},
                       {{aint(3), aint(3), aint(4)}, {aint(1), aint(2), aint(4)},
                        {atext("5"), atext("x"), atext("7")}});
  // Reads column 2 of the related table, T, as it is; the conversion to int belongs to the derived
  // column that wraps this node.
  PlanValueNode read;
  read.kind = ValueNodeKind::SourceRead;
  read.reads = {NodeRead{ReadKind::SourceField, 2, 0}};
  read.display = "T";
  const std::uint32_t wrapped = fixture.add_node(std::move(read));
  const auto derived = [&](std::string handler) {
    AggregatePlan extra;
    extra.key_bindings = {AggregateKeyBinding{0, "GRP", 3}};
    extra.derived = {AggregateDerivedColumn{wrapped, ColumnType::Int, std::move(handler), aint(0),
                                            "columns.X.derive.D"}};
    // The related table has columns 0 to 2, so D at 3 is the first derived column, numbered right
    // after the stored ones.
    return fixture.aggregate("SUM(D)", aggregate_source::Keyed{}, {{"K", 0}, {"D", 3}}, extra);
  };
  // Built here rather than through values() because the handler counts are read from this run
  // afterwards.
  RunState run(fixture.plan, fixture.source, {}, nullptr, nullptr, HashSeed{3}, engine_reach());
  std::vector<std::uint64_t> rows{0, 1, 2};
  auto column = evaluate_value_node(run, fixture.context(), derived("D.unconvertible"), rows, true);
  ASSERT_TRUE(column.has_value());
  // Key 3 gives 5 from the converted text plus the fallback 0, and key 4 gives 7. The Missing key
  // selects no rows, so it converts nothing.
  EXPECT_EQ(collect_owned_cells(*column, 0, 3), (std::vector<OwnedCell>{aint(5), aint(7), Missing{}}));
  const auto report = handler_use_report(fixture.plan.handlers(), clone_handler_registry(run.handlers));
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].name, "D.unconvertible");
  EXPECT_EQ(report[0].count, 1u);

  const auto failed = fixture.values(derived(""));
  ASSERT_FALSE(failed.has_value());
  const auto* conversion = failed.error().get_if<execution_failure::Conversion>();
  ASSERT_NE(conversion, nullptr);
  EXPECT_EQ(conversion->where, "columns.X.derive.D");
  // This is the frame row that asked, not the related row: the text x is at related row 1.
  EXPECT_EQ(conversion->row, 0u);
}

TEST(Aggregates, DriverRowsWithAFilterFalseEverywhere) {
  // Each frame row stands for its own source row; the filter rejects it, so
  // the sum is Missing. An expression binding is evaluated per related row.
  AggregateFixture fixture({{atext("A"), atext("P"), afloat(2.0), aint(1)},
                            {atext("B"), atext("P"), afloat(3.0), aint(2)}});
  AggregatePlan extra;
  extra.filter = fixture.filter("AVAL < 0", {{"AVAL", 2}});
  // With the driver source a row sees just its own source row, so once the filter drops that row
  // nothing is left to sum.
  EXPECT_EQ(fixture.values(fixture.aggregate("SUM(AVAL)", aggregate_source::Driver{},
                                             kFrameAggregateFields, extra)),
            (std::vector<OwnedCell>{Missing{}, Missing{}}));
  // No filter this time. AVAL * 2 is not a plain column, so it takes the expression binding, and
  // the mean of the single value is 2 * 2 = 4 and 3 * 2 = 6.
  EXPECT_EQ(fixture.values(fixture.aggregate("MEAN(AVAL * 2)", aggregate_source::Driver{},
                                             kFrameAggregateFields)),
            (std::vector<OwnedCell>{afloat(4.0), afloat(6.0)}));
}

}  // namespace
}  // namespace quelt
