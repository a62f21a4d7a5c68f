/*
 * Runs a plan with one key-grain row template over small fake inputs and compares what the row
 * phase leaves behind: the frame, the template records, the status and the count of distinct keys.
 * `grain_plan` builds the plan, `run_grain` executes it, and `grain_dump` turns the frame into
 * text, so that one comparison covers row order, source rows and cells. A test that needs another
 * shape edits the plan before it is run. The cases cover folding, disagreement within a key,
 * filtering, size limits and when the distinct-key count is given.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/execution/keygrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/execution/execution_state.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/execution/row_phase.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/expression/binder.h"
#include "core/internal_error.h"
#include "support/fake_plan_view.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakeBinding;
using testing::FakePlanView;
using testing::FakeRowSource;
using testing::FakeTemplate;

OwnedCell grain_text(const char* value) { return std::string(value); }

// One list serves as the output columns, the driver's fields and the fields of the fake inputs, so
// a column number means the same in all three. The filter node relies on this order when it reads
// AVAL as column 2.
const std::vector<FieldDescriptor> kGrainFields{
    {"USUBJID", ColumnType::Str}, {"PARAMCD", ColumnType::Str}, {"AVAL", ColumnType::Int}};

// Output USUBJID, PARAMCD, AVAL, all bound from the input, keyed by
// USUBJID and PARAMCD; `filter` (over AVAL) when given.
FakePlanView grain_plan(std::optional<std::string> filter) {
  FakePlanView plan;
  plan.output_columns = kGrainFields;
  plan.output = PlanRegion{0, 1, 0, 3, 0, 1, 0, 0, false, {}, {}};
  plan.driver_sources = {kGrainFields};
  // Grain and output keys start out the same. The distinct-key count depends on that, and one case
  // below changes `key_columns` alone to lose it.
  plan.grain_columns = {ColumnId{0}, ColumnId{1}};
  plan.key_columns = {ColumnId{0}, ColumnId{1}};
  // Nodes are pushed in column order into an empty list, so the node for a column has the column's
  // own number and `binding.node = column` holds. Anything pushed earlier would shift the nodes
  // and break the bindings.
  for (std::uint32_t column = 0; column < 3; ++column) {
    PlanValueNode read;
    read.kind = ValueNodeKind::SourceRead;
    read.reads = {NodeRead{ReadKind::SourceField, column, 0}};
    // This text comes back in the error for disagreeing values, for example
    // "columns.AVAL.derivation".
    read.display = "columns." + kGrainFields[column].name + ".derivation";
    plan.nodes.push_back(std::move(read));
    FakeBinding binding;
    binding.templates = {TemplateId{0}};
    binding.column = ColumnId{column};
    binding.node = column;
    plan.template_bindings.push_back(std::move(binding));
  }
  // The template has to cover exactly the three bindings pushed above. A test that erases one also
  // lowers `end_binding` to 2.
  FakeTemplate grain{0, DriverKind::KeyGrain, {}, false, FilterKind::None, 0, 0, 3};
  if (filter) {
    auto bound = bind_expression(*filter, BindingMode::Predicate, "filter");
    QUELT_CHECK(bound.has_value(), "a test filter that binds");
    PlanValueNode node;
    node.kind = ValueNodeKind::Predicate;
    // The name and the read below belong together: AVAL is column 2. A filter over another column
    // needs both changed.
    node.payload = BoundNamesPayload{std::make_shared<const BoundExpression>(std::move(*bound)), {"AVAL"}};
    node.reads = {NodeRead{ReadKind::SourceField, 2, 0}};
    plan.nodes.push_back(std::move(node));
    grain.filter = FilterKind::BeforeWindows;
    // Taken after the push: the three column reads are nodes 0 to 2, so the filter is node 3.
    grain.filter_node = static_cast<std::uint32_t>(plan.nodes.size() - 1);
  }
  plan.row_templates = {grain};
  return plan;
}

// Covers missing, text and integer cells, the kinds these plans produce. For any other kind
// `std::get` throws `std::bad_variant_access`.
std::string grain_cell(const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) return ".";
  if (const auto* text = std::get_if<std::string_view>(&cell)) return std::string(*text);
  return std::to_string(std::get<std::int64_t>(cell));
}

// One line per output row: the origin's kind as a number and its value, the source rows in
// brackets, then the cells in column order. "k2:0 [0,2] A HGB 1" is origin kind 2 with value 0,
// made from input rows 0 and 2.
std::string grain_dump(const Frame& frame) {
  std::ostringstream out;
  for (std::uint64_t row = 0; row < frame.row_count(); ++row) {
    const RowOrigin origin = row_origin(frame, row);
    out << "k" << static_cast<int>(origin.kind) << ":" << origin.value << " [";
    const auto sources = row_source_rows(frame, row);
    for (std::size_t i = 0; i < sources.size(); ++i) out << (i ? "," : "") << sources[i];
    out << "]";
    for (std::uint64_t column = 0; column < frame.column_count(); ++column) {
      out << " " << grain_cell(read_builder_cell(frame, row, column));
    }
    out << "\n";
  }
  return out.str();
}

// The frame is kept beside the status because failed runs are examined too: a breached limit must
// leave no rows in it. `distinct_key_rows` is empty when the grain does not vouch for its keys.
struct GrainRun {
  Frame frame;
  std::vector<TemplateRecord> records;
  std::expected<void, ExecutionError> status;
  std::optional<std::uint64_t> distinct_key_rows;
};

// Runs the row phase alone, without the admit stage or the assertion checks. The `RunState` ends
// with this function, so the distinct-key count is read out of it here, after the phase has had
// its chance to set it.
GrainRun run_grain(const FakePlanView& plan, const FakeRowSource& rows) {
  RunState run(plan, rows, {}, nullptr, nullptr, HashSeed{5}, engine_reach());
  // The width matches the three output columns of `kGrainFields`.
  GrainRun result{new_frame_builder(3), {}, {}, {}};
  result.status = run_row_phase(run, result.frame, {}, result.records);
  result.distinct_key_rows = execution_state(run.execution).distinct_key_rows;
  return result;
}

TEST(KeyGrain, RowsOfOneCompleteKeyFoldIntoOneRow) {
  // Rows 0 and 2 share (A, HGB), rows 1 and 4 (B, HGB), and agree on AVAL;
  // rows 3 and 5 have a missing PARAMCD and stay rows of their own. The
  // groups come in the order of their first row.
  const FakeRowSource rows(kGrainFields,
                           {{grain_text("A"), grain_text("B"), grain_text("A"), grain_text("C"),
                             grain_text("B"), grain_text("C")},
                            {grain_text("HGB"), grain_text("HGB"), grain_text("HGB"), Missing{},
                             grain_text("HGB"), Missing{}},
                            {std::int64_t{1}, std::int64_t{2}, std::int64_t{1}, std::int64_t{4},
                             std::int64_t{2}, std::int64_t{6}}},
                           6);
  const GrainRun result = run_grain(grain_plan(std::nullopt), rows);
  ASSERT_TRUE(result.status.has_value());
  EXPECT_EQ(grain_dump(result.frame),
            "k2:0 [0,2] A HGB 1\n"
            "k2:1 [1,4] B HGB 2\n"
            "k2:2 [3] C . 4\n"
            "k2:3 [5] C . 6\n");
  // Output rows first, input rows second: six rows read became four.
  EXPECT_EQ(result.records, (std::vector<TemplateRecord>{{4, 6}}));
}

TEST(KeyGrain, RowsOfOneKeyThatReadDifferentValuesFailWithTheKey) {
  // Rows 0 and 2 share (A, HGB); row 1 is B's alone. A missing AVAL
  // disagrees with a present one as much as another number does.
  struct Case {
    const char* name;
    std::vector<OwnedCell> aval;
    std::uint64_t count;
  };
  // The count covers the values of the failing key only. The first case has three different
  // numbers in the column, but 2 belongs to (B, HGB), which leaves 1 and 3 for (A, HGB).
  const Case cases[] = {
      {"two numbers", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}, 2},
      {"a number and a missing value", {Missing{}, std::int64_t{2}, std::int64_t{3}}, 2},
  };
  for (const Case& entry : cases) {
    const FakeRowSource rows(kGrainFields,
                             {{grain_text("A"), grain_text("B"), grain_text("A")},
                              {grain_text("HGB"), grain_text("HGB"), grain_text("HGB")},
                              entry.aval},
                             3);
    const GrainRun result = run_grain(grain_plan(std::nullopt), rows);
    ASSERT_FALSE(result.status.has_value()) << entry.name;
    // The error names the output column, the display text of its node and the key cells in the
    // order of the grain columns.
    EXPECT_EQ(result.status.error(),
              ExecutionError(execution_failure::MultipleValues{
                  "AVAL", "columns.AVAL.derivation", RowKey{grain_text("A"), grain_text("HGB")},
                  entry.count}))
        << entry.name;
  }
}

TEST(KeyGrain, KeysMetOnceKeepTheRowsInOrderWithTheirCellsCompleted) {
  // No key repeats, one is incomplete: every row is an output row of its own.
  const FakeRowSource rows(kGrainFields,
                           {{grain_text("B"), grain_text("A"), grain_text("A")},
                            {grain_text("HGB"), Missing{}, grain_text("HGB")},
                            {std::int64_t{3}, std::int64_t{1}, Missing{}}},
                           3);
  const GrainRun result = run_grain(grain_plan(std::nullopt), rows);
  ASSERT_TRUE(result.status.has_value());
  EXPECT_EQ(grain_dump(result.frame),
            "k2:0 [0] B HGB 3\n"
            "k2:1 [1] A . 1\n"
            "k2:2 [2] A HGB .\n");
  EXPECT_EQ(result.records, (std::vector<TemplateRecord>{{3, 3}}));
  // Completed does not mean present: row 1's PARAMCD and row 2's AVAL are missing, and their cells
  // must be marked completed all the same.
  for (std::uint64_t row = 0; row < 3; ++row) {
    for (std::uint64_t column = 0; column < 3; ++column) {
      EXPECT_TRUE(cell_completed(result.frame, row, column)) << row << "," << column;
    }
  }
}

// Rows 0 and 1 share the key (A, X) but hold 1 and 7, which would fail as disagreeing values if
// they were folded. The filter runs first and drops row 0, so only row 1 reaches the grouping. Row
// 2's missing AVAL does not make the condition true, so that row is dropped as well.
TEST(KeyGrain, FilterKeepsOnlyTrueRows) {
  const FakeRowSource rows(kGrainFields,
                           {{grain_text("A"), grain_text("A"), grain_text("B")},
                            {grain_text("X"), grain_text("X"), grain_text("X")},
                            {std::int64_t{1}, std::int64_t{7}, Missing{}}},
                           3);
  const GrainRun some = run_grain(grain_plan("AVAL > 5"), rows);
  ASSERT_TRUE(some.status.has_value());
  EXPECT_EQ(grain_dump(some.frame), "k2:0 [1] A X 7\n");
  const GrainRun none = run_grain(grain_plan("AVAL > 50"), rows);
  // Keeping no row is a success with an empty frame, and the record still counts the three rows
  // read.
  ASSERT_TRUE(none.status.has_value());
  EXPECT_EQ(none.frame.row_count(), 0u);
  EXPECT_EQ(none.records, (std::vector<TemplateRecord>{{0, 3}}));
}

TEST(KeyGrain, KeySizeLimits) {
  struct Case {
    std::uint64_t keys;
    std::uint64_t rows;
    execution_failure::Table expected;
  };
  // Each case breaks a single limit. In the last one 65 keys are within 1024 and 10,000,000 rows
  // are just allowed, but their product, 650,000,000 cells, is above 640,000,000.
  const Case cases[] = {
      {1025, 1, {"columns", 1024, 1025}},
      {1, 10'000'001, {"table_rows", 10'000'000, 10'000'001}},
      {65, 10'000'000, {"table_cells", 640'000'000, 650'000'000}},
  };
  for (const Case& entry : cases) {
    FakePlanView plan = grain_plan(std::nullopt);
    // Only the number of key columns matters here, so the same column is repeated.
    plan.grain_columns.assign(entry.keys, ColumnId{0});
    // The columns hold no cells; the row count is merely stated. The limits therefore have to be
    // judged from the counts, and the test needs no memory for ten million rows.
    const FakeRowSource rows(kGrainFields, {{}, {}, {}}, entry.rows);
    const GrainRun result = run_grain(plan, rows);
    ASSERT_FALSE(result.status.has_value());
    EXPECT_EQ(result.status.error(), ExecutionError(entry.expected));
    EXPECT_EQ(result.frame.row_count(), 0u);
  }
}


TEST(KeyGrain, DistinctKeysAreVouchedForOnlyWhereTheOutputKeepsThem) {
  // The output key check skips its own test on the grain's word: the grain
  // gives it only for keys it tested in the cells the output ends with.
  struct Case {
    const char* name;
    std::vector<OwnedCell> subjects;
    // Null leaves the plan as `grain_plan` made it. Lambdas without captures convert to this
    // pointer type.
    void (*change)(FakePlanView&);
    std::optional<std::uint64_t> expected;
  };
  // The first case meets every condition and gets the count 3. Each later one breaks a single
  // condition and must get no count, though its run succeeds.
  const Case cases[] = {
      {"distinct keys bound by the template",
       {grain_text("A"), grain_text("B"), grain_text("C")}, nullptr, 3},
      {"a repeated key, grouped",
       {grain_text("A"), grain_text("B"), grain_text("A")}, nullptr, std::nullopt},
      {"a key column a column stage completes",
       {grain_text("A"), grain_text("B"), grain_text("C")},
       [](FakePlanView& plan) { plan.completion_order = {ColumnId{1}}; }, std::nullopt},
      {"a key column the template does not bind",
       {grain_text("A"), grain_text("B"), grain_text("C")},
       [](FakePlanView& plan) {
         // Drops the binding of PARAMCD and shortens the template's range to match. The nodes stay
         // in place, so the two remaining bindings still point at nodes 0 and 2.
         plan.template_bindings.erase(plan.template_bindings.begin() + 1);
         plan.row_templates[0].end_binding = 2;
       },
       std::nullopt},
      {"output keys other than the grain's",
       {grain_text("A"), grain_text("B"), grain_text("C")},
       [](FakePlanView& plan) { plan.key_columns = {ColumnId{0}}; }, std::nullopt},
  };
  for (const Case& entry : cases) {
    FakePlanView plan = grain_plan(std::nullopt);
    if (entry.change != nullptr) entry.change(plan);
    // AVAL is 1 in every row so that the repeated key (A, HGB) folds. Different values there would
    // end the run with an error before the count could be compared.
    const FakeRowSource rows(kGrainFields,
                             {entry.subjects,
                              {grain_text("HGB"), grain_text("HGB"), grain_text("HGB")},
                              {std::int64_t{1}, std::int64_t{1}, std::int64_t{1}}},
                             3);
    const GrainRun result = run_grain(plan, rows);
    ASSERT_TRUE(result.status.has_value()) << entry.name;
    EXPECT_EQ(result.distinct_key_rows, entry.expected) << entry.name;
  }
}

}  // namespace
}  // namespace quelt
