/*
 * Checks how one output row gets a single cell from the source rows it stands for: a filter drops
 * rows, missing cells give way to values, agreeing values answer, and differing ones fail unless
 * an order rule picks a row. The fixture holds the plan, source, frame and run state; a test adds
 * predicates to the plan and then reads with a request that names them by index. With a derivation
 * in the context, one row of a block is read instead of the listed source rows.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/evaluator/collection_filter.h"

#include <gtest/gtest.h>

#include <cmath>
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
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakePlanView;
using testing::FakeRowSource;

// One output row (key 7) standing for every row of a source table with the
// columns V (the field read) and O (an order and filter column).
struct CollectionFixture {
  FakePlanView plan;
  FakeRowSource source;
  Frame frame = new_frame_builder(1);
  // Evaluation is handed run and not the plan, yet finds predicates added after run was built, so
  // run refers to the plan above. It is declared last to be destroyed first, and the fixture must
  // stay where it was built.
  std::unique_ptr<RunState> run;

  // The row count comes from values, so order must have as many cells. Both are copied into the
  // source, which leaves values usable in the body.
  CollectionFixture(std::vector<OwnedCell> values, std::vector<OwnedCell> order)
      : source({{"V", ColumnType::Int}, {"O", ColumnType::Int}}, {values, order}, values.size()) {
    // The frame row lists source rows 0 to n - 1; with no values the row still exists, but its
    // list is empty.
    std::vector<std::uint64_t> sources;
    for (std::uint64_t row = 0; row < values.size(); ++row) sources.push_back(row);
    append_builder_row(frame, 0, RowOriginKind::None, 0, sources);
    // This is the key cell, as key_columns names column 0, and the 7 comes back in the row key of
    // a MultipleValues failure.
    write_frame_cell(frame, 0, 0, std::int64_t{7});
    plan.output = PlanRegion{0, 1, 0, 1, 0, 1, 0, 0, false, {}, {}};
    plan.key_columns = {ColumnId{0}};
    run = std::make_unique<RunState>(plan, source, std::vector<const RowSource*>{}, nullptr,
                                     nullptr, HashSeed{1}, engine_reach());
  }

  // Appends a predicate node to the plan and returns its index for the request's filter. Nodes are
  // only added at the end, so indexes given earlier stay valid.
  std::uint32_t filter(std::string_view text) {
    PlanValueNode node;
    node.kind = ValueNodeKind::Predicate;
    auto bound = bind_expression(text, BindingMode::Predicate, "columns.X.filter");
    QUELT_CHECK(bound.has_value(), "a test predicate that binds");
    node.payload =
        BoundNamesPayload{std::make_shared<const BoundExpression>(std::move(*bound)), {"O"}};
    // There is one bound name and one read, so the text can use no field but O, which is column 1
    // of the source.
    node.reads = {NodeRead{ReadKind::SourceField, 1, 0}};
    plan.nodes.push_back(std::move(node));
    return static_cast<std::uint32_t>(plan.nodes.size() - 1);
  }

  // The request is taken by value: the field name and label are set on a copy, and a test can
  // reuse its own request with another filter.
  std::expected<OwnedCell, ExecutionError> read(CollectionRequest request) {
    request.field_name = "V";
    request.label = "columns.X";
    const ColumnEvaluationContext context{FrameView(frame_view::Source{&source}),
                                          FrameView(frame_view::Source{&source}), &frame, 0};
    return evaluate_collection_filter(*run, context, request, 0);
  }
};

TEST(CollectionFilter, AgreeingRowsGiveTheirValue) {
  struct Case {
    const char* name;
    std::vector<OwnedCell> values;
    OwnedCell expected;
  };
  const std::vector<Case> cases{
      {"5, missing, 5", {std::int64_t{5}, Missing{}, std::int64_t{5}}, std::int64_t{5}},
      {"only missing", {Missing{}, Missing{}}, Missing{}},
      {"no rows", {}, Missing{}},
      {"one row", {std::int64_t{3}}, std::int64_t{3}},
  };
  for (const Case& c : cases) {
    // These requests carry neither filter nor rule, so the order cells are filler, but there must
    // be one for each value.
    CollectionFixture f(c.values, std::vector<OwnedCell>(c.values.size(), Missing{}));
    const auto answer = f.read(CollectionRequest{});
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_EQ(*answer, c.expected) << c.name;
  }
  // The zeros are one value; the first cell is answered as read.
  CollectionFixture zeros({-0.0, 0.0}, {Missing{}, Missing{}});
  const auto zero = zeros.read(CollectionRequest{});
  ASSERT_TRUE(zero.has_value());
  // Since -0.0 == 0.0, comparing values would pass for either cell; the sign bit shows that the
  // first one was returned.
  EXPECT_TRUE(std::signbit(std::get<double>(*zero)));
}

TEST(CollectionFilter, DifferingValuesNeedAnOrderRule) {
  CollectionFixture f({std::int64_t{1}, std::int64_t{2}}, {std::int64_t{0}, std::int64_t{0}});
  const auto failed = f.read(CollectionRequest{});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ExecutionError(execution_failure::MultipleValues{
                                "V", "columns.X", RowKey{OwnedCell{std::int64_t{7}}}, 2}));
  // A tie on the order column: the earlier row, or the later one with keep_last.
  for (const bool keep_last : {false, true}) {
    // Both O cells are 0, so the order leaves the rows tied and keep_last decides: false gives 1
    // from row 0, true gives 2 from row 1.
    const CollectionOrderRule rule{{{1, false, false}}, keep_last};
    CollectionRequest request;
    // The rule is lent by pointer and must outlive the read.
    request.order = &rule;
    const auto chosen = f.read(request);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, OwnedCell{std::int64_t{keep_last ? 2 : 1}});
  }
  // The rule's choice is the answer: no handler counts it.
  EXPECT_TRUE(handler_use_report(f.plan.handlers(), clone_handler_registry(f.run->handlers)).empty());
}

TEST(CollectionFilter, FilterKeepsOnlyTrueRows) {
  CollectionFixture f({std::int64_t{1}, std::int64_t{2}, std::int64_t{3}},
                      {std::int64_t{10}, std::int64_t{20}, Missing{}});
  CollectionRequest request;
  // O is 10, 20 and missing, so the comparison is false, true and missing. If the missing row were
  // kept, its 3 would differ from 2 and the read would fail for want of an order rule.
  request.filter = f.filter("O > 15");
  EXPECT_EQ(f.read(request), OwnedCell{std::int64_t{2}});
  // When no row passes, the answer is a missing cell and not a failure, the same as for a row with
  // no source rows.
  request.filter = f.filter("O > 100");
  EXPECT_EQ(f.read(request), OwnedCell{Missing{}});
}

// Inside a derivation a frame row stands for one row of the block, whatever
// source rows it lists: rows that would disagree are never read.
TEST(CollectionFilter, InsideADerivationReadsTheBlockRow) {
  CollectionFixture f({std::int64_t{1}, std::int64_t{2}}, {std::int64_t{0}, std::int64_t{0}});
  // Cells are listed by column: block row 0 has V 9 and O 20, row 1 has V 5 and O 30.
  const FakeRowSource block_rows({{"V", ColumnType::Int}, {"O", ColumnType::Int}},
                                 {{std::int64_t{9}, std::int64_t{5}},
                                  {std::int64_t{20}, std::int64_t{30}}},
                                 2);
  const DerivationContext derivation{{}, 0, nullptr, FrameView(frame_view::Source{&block_rows})};
  ColumnEvaluationContext context{FrameView(frame_view::Source{&f.source}),
                                  FrameView(frame_view::Source{&f.source}), &f.frame, 0};
  // This pointer is what turns the read to the block; both views in the context still show the
  // fixture's source.
  context.derivation = &derivation;
  CollectionRequest request;
  request.field_name = "V";
  request.label = "columns.X";
  EXPECT_EQ(evaluate_collection_filter(*f.run, context, request, 0), OwnedCell{std::int64_t{9}});
  // Row 0 has O 20 and is dropped. Row 1, with O 30, would pass and give 5, so a missing answer
  // shows that the filter looks at the one block row only.
  request.filter = f.filter("O > 25");
  EXPECT_EQ(evaluate_collection_filter(*f.run, context, request, 0), OwnedCell{Missing{}});
}

}  // namespace
}  // namespace quelt
