/*
 * Runs window calculations (numbering, ranking, offsets, carried values, baseline flags) over
 * small frames and compares the cell produced for each row. WindowFixture holds the plan, source
 * and frame together; a test adds a window node to the plan, gets its index back and evaluates
 * that index through a RunState. all_values uses a new run per call, while tests about repeated
 * requests or failures keep one run and call values themselves. Partitions, ordering, filters and
 * named reads are given as column indexes, so the column order of each fixture matters. Some tests
 * call evaluate_window_node directly to look at partition counts and refusals.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/grouping/windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/expression/binder.h"
#include "core/internal_error.h"
#include "support/fake_plan_view.h"
#include "support/predicate_nodes.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakePlanView;
using testing::FakeRowSource;

OwnedCell wtext(const char* value) { return std::string(value); }
OwnedCell wint(std::int64_t value) { return value; }
// The casts narrow without a range check, so callers must pass real calendar parts.
OwnedCell wdate(int year, int month, int day) {
  return CalendarDate{static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
                      static_cast<std::uint8_t>(day)};
}

// A frame whose rows each stand for the source row of the same number, with
// a plan whose region 0 has the frame's columns.
struct WindowFixture {
  FakePlanView plan;
  FakeRowSource source;
  Frame frame;

  // The row count comes from the first column and cells are read with unchecked indexing, so the
  // other columns must be at least as long. Both arguments are copied into the source because the
  // body still reads them.
  WindowFixture(std::vector<FieldDescriptor> fields, std::vector<std::vector<OwnedCell>> columns)
      : source(fields, columns, columns.empty() ? 0 : columns.front().size()),
        frame(new_frame_builder(fields.size())) {
    plan.output_columns = fields;
    plan.output = PlanRegion{0, 1, 0, static_cast<std::uint32_t>(fields.size()), 0, 1, 0, 0, false, {}, {}};
    const std::uint64_t rows = columns.empty() ? 0 : columns.front().size();
    for (std::uint64_t row = 0; row < rows; ++row) {
      const std::uint64_t sources[] = {row};
      // The row has to exist before its cells can be written. Its single source number is its own
      // index, which lets a named read find the matching source row.
      append_builder_row(frame, 0, RowOriginKind::BuiltRow, row, sources);
      for (std::uint64_t column = 0; column < columns.size(); ++column) {
        write_frame_owned_cell(frame, row, column, columns[column][row]);
      }
    }
  }

  // Returns the index of the new node. Nodes are only appended, so indexes handed out earlier stay
  // valid.
  std::uint32_t add_node(PlanValueNode node) {
    plan.nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(plan.nodes.size() - 1);
  }

  // Wraps a spec in a plan node and returns its index. Passing any named reads switches the node
  // to the WindowWithReads kind; otherwise it is a plain Window.
  std::uint32_t window(WindowSpec spec, std::vector<WindowNamedRead> reads = {}, std::uint32_t id = 0) {
    auto payload = std::make_shared<WindowNode>();
    payload->spec = std::move(spec);
    payload->target = ColumnId{99};
    // The expected failures further down repeat this label, so changing it means changing them
    // too.
    payload->label = "columns.W.derivation";
    payload->window = id;
    // Must be set before reads is moved on the next line, as a moved-from vector could no longer
    // tell whether there were any.
    payload->named_form = !reads.empty();
    payload->named_reads = std::move(reads);
    PlanValueNode node;
    node.kind = payload->named_form ? ValueNodeKind::WindowWithReads : ValueNodeKind::Window;
    node.payload = std::shared_ptr<const WindowNode>(std::move(payload));
    return add_node(std::move(node));
  }

  // A predicate over window-view columns, each name read from its column.
  std::uint32_t filter(std::string_view text, std::vector<std::pair<std::string, std::uint32_t>> names) {
    return add_node(testing::predicate_node(text, "windows.W.filter", std::move(names), ReadKind::Window));
  }


  // The context points into this fixture's source and frame, so the fixture must stay in place
  // while the context is used.
  ColumnEvaluationContext context() {
    const FrameView view(frame_view::Source{&source});
    return ColumnEvaluationContext{view, view, &frame, 0};
  }

  // The window's values for the rows, or the failure.
  std::expected<std::vector<OwnedCell>, ExecutionError> values(RunState& run, std::uint32_t node,
                                                                std::vector<std::uint64_t> rows) {
    auto column = evaluate_window_value_node(run, context(), node, rows);
    if (!column) return std::unexpected(std::move(column).error());
    return collect_owned_cells(*column, 0, rows.size());
  }
  // Evaluates each row of the frame in row order on a run of its own, so no result depends on an
  // earlier call.
  std::expected<std::vector<OwnedCell>, ExecutionError> all_values(std::uint32_t node) {
    RunState run(plan, source, {}, nullptr, nullptr, HashSeed{7}, engine_reach());
    std::vector<std::uint64_t> rows(frame.row_count());
    for (std::uint64_t row = 0; row < rows.size(); ++row) rows[row] = row;
    return values(run, node, rows);
  }
};

// The specs refer to these by index: 0 partitions by default, 1 is the value, 2 the date and 3 the
// reference date.
const std::vector<FieldDescriptor> kWindowFields{
    {"USUBJID", ColumnType::Str}, {"V", ColumnType::Int}, {"ADT", ColumnType::Date}, {"REF", ColumnType::Date}};

// Partitions by column 0 unless told otherwise; an empty group_by puts the whole frame in one
// partition. No filter is set, so a test that wants one assigns it afterwards.
WindowSpec window_over(WindowOperation operation, std::vector<WindowOrderTerm> order,
                       std::vector<std::uint64_t> group_by = {0}) {
  return WindowSpec{std::move(group_by), std::move(order), std::nullopt, operation};
}

// Sorted by value, subject A runs through rows 2, 0, 5, 4 with 10, 20, 20, 30. Each expected list
// is in frame row order, not in sorted order.
TEST(Windows, NumbersRanksAndOffsetsPerPartition) {
  // Subject A holds 20, 10, 30, 20 (rows 0, 2, 4, 5); subject B 7 and 7.
  WindowFixture fixture(kWindowFields,
                        {{wtext("A"), wtext("B"), wtext("A"), wtext("B"), wtext("A"), wtext("A")},
                         {wint(20), wint(7), wint(10), wint(7), wint(30), wint(20)},
                         std::vector<OwnedCell>(6, Missing{}),
                         std::vector<OwnedCell>(6, Missing{})});
  // Column 1, ascending, missing cells last.
  const WindowOrderTerm by_value{1, false, false};
  struct Case {
    const char* name;
    WindowOperation operation;
    std::vector<OwnedCell> expected;
  };
  // The tied 20s show the differences: row_number gives them 2 and 3, both ranks give 2 and 2, and
  // the 30 after them is 4 in competition rank but 3 in dense rank. Offsets count in sorted order
  // within the partition, so row 0 sees row 5 as its next row. A position plus INT64_MAX may not
  // fit in 64 bits, yet the expected answer is still missing.
  const Case cases[] = {
      {"row_number, ties in row order", {WindowFunction::RowNumber},
       {wint(2), wint(1), wint(1), wint(2), wint(4), wint(3)}},
      {"competition rank", {WindowFunction::RankCompetition},
       {wint(2), wint(1), wint(1), wint(1), wint(4), wint(2)}},
      {"dense rank", {WindowFunction::RankDense}, {wint(2), wint(1), wint(1), wint(1), wint(3), wint(2)}},
      {"next row's value", {WindowFunction::RowValue, 1, 0, 0, 1},
       {wint(20), wint(7), wint(20), Missing{}, Missing{}, wint(30)}},
      {"previous row's value", {WindowFunction::RowValue, 1, 0, 0, -1},
       {wint(10), Missing{}, Missing{}, wint(7), wint(20), wint(20)}},
      {"an offset past the partition", {WindowFunction::RowValue, 1, 0, 0, 4},
       std::vector<OwnedCell>(6, Missing{})},
      // An offset text beyond the 64-bit range reads as one of the extremes.
      {"the largest offset", {WindowFunction::RowValue, 1, 0, 0, INT64_MAX},
       std::vector<OwnedCell>(6, Missing{})},
      {"the smallest offset", {WindowFunction::RowValue, 1, 0, 0, INT64_MIN},
       std::vector<OwnedCell>(6, Missing{})},
  };
  for (const Case& entry : cases) {
    const std::uint32_t node = fixture.window(window_over(entry.operation, {by_value}));
    const auto values = fixture.all_values(node);
    ASSERT_TRUE(values.has_value()) << entry.name;
    EXPECT_EQ(*values, entry.expected) << entry.name;
  }
}

// Row numbers make the whole sort order visible, ties included.
TEST(Windows, OrdersTypedTermsEachWayWithMissingCellsPlaced) {
  // One partition; both zeros of X tie, and V breaks the tie of ADT.
  const std::vector<FieldDescriptor> fields{{"USUBJID", ColumnType::Str},
                                            {"V", ColumnType::Int},
                                            {"X", ColumnType::Float},
                                            {"ADT", ColumnType::Date}};
  WindowFixture fixture(fields, {std::vector<OwnedCell>(5, wtext("A")),
                                 {wint(3), Missing{}, wint(-2), wint(4), wint(0)},
                                 {OwnedCell(-0.0), OwnedCell(2.5), OwnedCell(-1.5), OwnedCell(0.0), Missing{}},
                                 {wdate(2021, 1, 2), wdate(2020, 12, 31), Missing{}, wdate(2021, 1, 2),
                                  wdate(2021, 1, 1)}});
  struct Case {
    const char* name;
    std::vector<WindowOrderTerm> order;
    // Entry i is the number given to row i, not the i-th row in order: {3, 5, 1, 4, 2} says that
    // row 2 comes first and row 1 last.
    std::vector<std::int64_t> numbers;
  };
  // Each term is column, descending, missing first. The last flag holds whichever way the values
  // run: descending with missing last is 4, 3, 0, -2, missing. Tied rows stay in row order even
  // when descending, so -0.0 in row 0 is numbered before 0.0 in row 3 both ways, and reversing an
  // ascending sort would not give the same result.
  const Case cases[] = {
      {"int ascending, missing last", {{1, false, false}}, {3, 5, 1, 4, 2}},
      {"int ascending, missing first", {{1, false, true}}, {4, 1, 2, 5, 3}},
      {"int descending, missing last", {{1, true, false}}, {2, 5, 4, 1, 3}},
      {"int descending, missing first", {{1, true, true}}, {3, 1, 5, 2, 4}},
      {"float ascending, zeros tie", {{2, false, false}}, {2, 4, 1, 3, 5}},
      {"float descending, missing first", {{2, true, true}}, {3, 2, 5, 4, 1}},
      {"date descending, then int", {{3, true, false}, {1, false, false}}, {1, 4, 5, 2, 3}},
      {"date ascending, then int descending", {{3, false, false}, {1, true, false}}, {4, 1, 5, 3, 2}},
  };
  for (const Case& entry : cases) {
    const std::uint32_t node = fixture.window(window_over({WindowFunction::RowNumber}, entry.order));
    std::vector<OwnedCell> expected;
    for (const std::int64_t number : entry.numbers) expected.push_back(wint(number));
    // value() throws on a failure, which also fails the test.
    EXPECT_EQ(fixture.all_values(node).value(), expected) << entry.name;
  }
}

// The order is empty, so values are carried along in row order. The final flag of the operation
// says whether a row's own value counts: with it row 3 gives 7, without it row 3 gives the 5 from
// before and row 0 has nothing to carry.
TEST(Windows, CarriesTheLastPresentValue) {
  WindowFixture fixture(kWindowFields, {std::vector<OwnedCell>(4, wtext("A")),
                                        {wint(5), Missing{}, Missing{}, wint(7)},
                                        std::vector<OwnedCell>(4, Missing{}),
                                        std::vector<OwnedCell>(4, Missing{})});
  const std::uint32_t with_current =
      fixture.window(window_over({WindowFunction::Locf, 1, 0, 0, 0, true}, {}));
  const std::uint32_t without_current =
      fixture.window(window_over({WindowFunction::Locf, 1, 0, 0, 0, false}, {}), {}, 1);
  EXPECT_EQ(fixture.all_values(with_current).value(),
            (std::vector<OwnedCell>{wint(5), wint(5), wint(5), wint(7)}));
  EXPECT_EQ(fixture.all_values(without_current).value(),
            (std::vector<OwnedCell>{Missing{}, wint(5), wint(5), wint(5)}));
}

TEST(Windows, FilteredRowsAreMissingAndNotCounted) {
  // V 1, 99, missing, 2: the filter V < 50 drops 99 (false) and the missing
  // value (unknown).
  WindowFixture fixture(kWindowFields, {std::vector<OwnedCell>(4, wtext("A")),
                                        {wint(1), wint(99), Missing{}, wint(2)},
                                        std::vector<OwnedCell>(4, Missing{}),
                                        std::vector<OwnedCell>(4, Missing{})});
  WindowSpec spec = window_over({WindowFunction::RowNumber}, {{1, false, false}});
  // The filter runs before the numbering, so row 3 becomes 2 rather than 4.
  spec.filter = fixture.filter("V < 50", {{"V", 1}});
  const std::uint32_t node = fixture.window(spec);
  EXPECT_EQ(fixture.all_values(node).value(),
            (std::vector<OwnedCell>{wint(1), Missing{}, Missing{}, wint(2)}));
}

// A row is eligible when its value is present and its date is before the reference date, or on it
// when inclusive. The latest eligible row gets Y and the others stay missing.
TEST(Windows, BaselineFlagTakesTheLatestEligibleRow) {
  const OwnedCell ref = wdate(2020, 1, 10);
  struct Case {
    const char* name;
    std::vector<OwnedCell> values;
    std::vector<OwnedCell> dates;
    bool inclusive;
    std::vector<OwnedCell> expected;
  };
  // In the third case the row on the reference day has no value, so the flag falls back to 5
  // January. In the last, the dates lie after the reference date or are missing, and no row is
  // flagged.
  const Case cases[] = {
      {"inclusive takes the reference day",
       {wint(1), wint(2), wint(3), wint(4)},
       {wdate(2020, 1, 1), wdate(2020, 1, 5), wdate(2020, 1, 10), wdate(2020, 1, 11)},
       true,
       {Missing{}, Missing{}, wtext("Y"), Missing{}}},
      {"exclusive stops before it",
       {wint(1), wint(2), wint(3), wint(4)},
       {wdate(2020, 1, 1), wdate(2020, 1, 5), wdate(2020, 1, 10), wdate(2020, 1, 11)},
       false,
       {Missing{}, wtext("Y"), Missing{}, Missing{}}},
      {"a missing source is not eligible",
       {wint(1), wint(2), Missing{}, wint(4)},
       {wdate(2020, 1, 1), wdate(2020, 1, 5), wdate(2020, 1, 10), wdate(2020, 1, 11)},
       true,
       {Missing{}, wtext("Y"), Missing{}, Missing{}}},
      {"no eligible row",
       {wint(1), wint(2), wint(3), wint(4)},
       {wdate(2021, 1, 1), wdate(2021, 1, 5), Missing{}, wdate(2021, 1, 11)},
       true,
       std::vector<OwnedCell>(4, Missing{})},
  };
  for (const Case& entry : cases) {
    WindowFixture fixture(kWindowFields, {std::vector<OwnedCell>(4, wtext("A")), entry.values, entry.dates,
                                          std::vector<OwnedCell>(4, ref)});
    // Reads the value from column 1, the date from column 2 and the reference date from column 3;
    // the 0 is the offset, which is not used here.
    const std::uint32_t node =
        fixture.window(window_over({WindowFunction::BaselineFlag, 1, 2, 3, 0, entry.inclusive}, {}));
    const auto values = fixture.all_values(node);
    ASSERT_TRUE(values.has_value()) << entry.name;
    EXPECT_EQ(*values, entry.expected) << entry.name;
  }
}

TEST(Windows, TiedBaselineFailsOnlyItsPartition) {
  // Subject A has two eligible rows on 2020-01-05; subject B one.
  WindowFixture fixture(kWindowFields,
                        {{wtext("A"), wtext("A"), wtext("B"), wtext("A")},
                         {wint(1), wint(2), wint(3), wint(4)},
                         {wdate(2020, 1, 5), wdate(2020, 1, 5), wdate(2020, 1, 2), wdate(2020, 1, 1)},
                         std::vector<OwnedCell>(4, wdate(2020, 1, 10))});
  const std::uint32_t node = fixture.window(window_over({WindowFunction::BaselineFlag, 1, 2, 3, 0, true}, {}));
  // One run serves the four requests below, so they also show that a failure in A leaves the
  // answers for B unchanged.
  RunState run(fixture.plan, fixture.source, {}, nullptr, nullptr, HashSeed{3}, engine_reach());
  // Row 2 belongs to B, and asking for it alone does not bring up the tie in A.
  EXPECT_EQ(fixture.values(run, node, {2}).value(), (std::vector<OwnedCell>{wtext("Y")}));
  // Row 3 is not one of the tied rows, but it shares their partition and so gets the failure. The
  // error carries the partition key, the tied date and the number of rows tied on it.
  const auto tied = fixture.values(run, node, {3});
  ASSERT_FALSE(tied.has_value());
  EXPECT_EQ(tied.error(), ExecutionError(execution_failure::BaselineAmbiguity{
                              "columns.W.derivation", "columns.W.derivation",
                              {{"USUBJID", wtext("A")}}, wdate(2020, 1, 5), 2}));
  // The state was put back: B still answers, A still fails.
  EXPECT_EQ(fixture.values(run, node, {2}).value(), (std::vector<OwnedCell>{wtext("Y")}));
  EXPECT_FALSE(fixture.values(run, node, {0}).has_value());
}

TEST(Windows, RequestOrderDoesNotMatter) {
  WindowFixture fixture(kWindowFields,
                        {{wtext("A"), wtext("B"), wtext("A"), wtext("B"), wtext("A")},
                         {wint(3), wint(2), wint(1), wint(5), wint(2)},
                         std::vector<OwnedCell>(5, Missing{}),
                         std::vector<OwnedCell>(5, Missing{})});
  const std::uint32_t node = fixture.window(window_over({WindowFunction::RankCompetition}, {{1, true, false}}));
  const auto whole = fixture.all_values(node).value();
  // The run differs from the one inside all_values in its seed as well, so the answers may depend
  // neither on the seed nor on which row is asked for first.
  RunState run(fixture.plan, fixture.source, {}, nullptr, nullptr, HashSeed{11}, engine_reach());
  std::vector<OwnedCell> piecewise(5);
  for (const std::uint64_t row : {4u, 1u, 0u, 3u, 2u}) {
    piecewise[row] = fixture.values(run, node, {row}).value().front();
  }
  EXPECT_EQ(piecewise, whole);
  // Agreement alone would also hold for two equally wrong answers, so the ranks are spelled out:
  // descending, A has 3, 2, 1 in rows 0, 4, 2 and B has 5, 2 in rows 3, 1.
  EXPECT_EQ(whole, (std::vector<OwnedCell>{wint(1), wint(2), wint(3), wint(1), wint(2)}));
}

TEST(Windows, NamedReadsWidenTheView) {
  // The named read LAB copies column V of the source; the partition is by it.
  WindowFixture fixture(kWindowFields, {{wtext("A"), wtext("A"), wtext("A")},
                                        {wint(1), wint(2), wint(1)},
                                        std::vector<OwnedCell>(3, Missing{}),
                                        std::vector<OwnedCell>(3, Missing{})});
  // Named reads come after the frame's four columns, so LAB is column 4. Its values 1, 2, 1 put
  // rows 0 and 2 in one partition, numbered 1 and 2, and row 1 in another.
  const std::uint32_t node =
      fixture.window(window_over({WindowFunction::RowNumber}, {}, {4}), {{"LAB", 1}});
  EXPECT_EQ(fixture.all_values(node).value(), (std::vector<OwnedCell>{wint(1), wint(1), wint(2)}));

  // A widened view of 1,025 columns.
  std::vector<WindowNamedRead> reads;
  // 1,021 reads on top of four frame columns make 1,025. The names must differ from each other and
  // from the frame's, or the repeated-name refusal could answer instead of the limit.
  for (int read = 0; read < 1021; ++read) reads.push_back({"R" + std::to_string(read), 1});
  const std::uint32_t wide = fixture.window(window_over({WindowFunction::RowNumber}, {}, {}), reads, 1);
  // Later nodes are added after this run is built and still evaluate through it, so the run reads
  // the fixture's plan itself and the fixture has to outlive it.
  RunState run(fixture.plan, fixture.source, {}, nullptr, nullptr, HashSeed{7}, engine_reach());
  const auto refused = evaluate_window_node(run, fixture.context(), wide);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ExecutionError(execution_failure::PathLimit{
                                 {"columns.W.derivation"}, LimitResource::Columns, 1024, 1025}));
  // Leaves 1,020 reads, which makes 1,024 columns: the largest view accepted. The same run carries
  // on after the refusal.
  reads.pop_back();
  const std::uint32_t fits = fixture.window(window_over({WindowFunction::RowNumber}, {}, {}), reads, 2);
  EXPECT_TRUE(evaluate_window_node(run, fixture.context(), fits).has_value());

  // A repeated name cannot widen the view.
  const std::uint32_t repeated = fixture.window(window_over({WindowFunction::RowNumber}, {}, {}), {{"V", 1}}, 3);
  EXPECT_EQ(evaluate_window_node(run, fixture.context(), repeated).error(),
            ExecutionError(execution_failure::Representation{}));
}

// Four columns and no rows, so the partition counts come from the grouping columns alone.
TEST(Windows, EmptyRunsAndRefusedPartitionColumns) {
  WindowFixture fixture(kWindowFields, {{}, {}, {}, {}});
  RunState run(fixture.plan, fixture.source, {}, nullptr, nullptr, HashSeed{7}, engine_reach());
  const auto whole = evaluate_window_node(run, fixture.context(), fixture.window(window_over({}, {}, {})));
  ASSERT_TRUE(whole.has_value());
  // Without grouping columns the whole frame is one partition, even when it is empty.
  EXPECT_EQ(whole->partition_count(), 1u);
  const auto keyed = evaluate_window_node(run, fixture.context(), fixture.window(window_over({}, {})));
  ASSERT_TRUE(keyed.has_value());
  // With a grouping column, partitions come from the key values found, and no rows means none.
  EXPECT_EQ(keyed->partition_count(), 0u);
  // Column 9 does not exist among the four and is refused although there is no row to read. The
  // error names its position in group_by, 1, and then the column.
  const auto outside = evaluate_window_node(run, fixture.context(), fixture.window(window_over({}, {}, {0, 9})));
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), ExecutionError(execution_failure::KeyColumns{
                                 execution_failure::KeyColumns::Reason::OutOfRange, 1, 9, std::nullopt}));
}

}  // namespace
}  // namespace quelt
