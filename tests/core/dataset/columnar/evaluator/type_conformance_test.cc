/*
 * Runs conform_column_type over three-cell columns and checks which cells it keeps, which it
 * converts to the declared type and what becomes of a cell it cannot convert. A fixture fixes the
 * column type and, if wanted, a handler path with a substitute value; conform then builds the
 * column and passes it in under binding 0. Failures are read back from the returned error, handler
 * uses from the counts held by the run, so a check on counts has to use the same fixture that did
 * the conversion.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/evaluator/type_conformance.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/execution/engine_reach.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "support/column_cells.h"
#include "support/fake_plan_view.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakeBinding;
using testing::FakePlanView;
using testing::FakeRowSource;

// Output columns K (the key, int) and N (int); binding 0 completes N.
struct ConformanceFixture {
  FakePlanView plan;
  FakeRowSource source{{{"K", ColumnType::Int}}, {{}}, 0};
  Frame frame;
  // The run keeps a pointer to the plan, so it is declared after it: members are destroyed in
  // reverse order, and the plan outlives the run.
  std::unique_ptr<RunState> run;

  explicit ConformanceFixture(ColumnType type, std::string handler = "", OwnedCell substitute = {}) {
    frame = testing::frame_of_cells({{std::int64_t{0}, std::int64_t{1}, std::int64_t{2}}});
    plan.output = PlanRegion{0, 1, 0, 2, 0, 1, 0, 0, false, {}, {}};
    plan.output_columns = {{"K", ColumnType::Int}, {"N", type}};
    plan.key_columns = {ColumnId{0}};
    plan.handler_entries = {{std::make_shared<const std::string>("columns.N.unconvertible"), 4}};
    FakeBinding binding;
    binding.column = ColumnId{1};
    binding.unconvertible_handler = std::move(handler);
    binding.unconvertible_value = std::move(substitute);
    // The handler argument has been moved from by now, so the test looks at the binding's own
    // string. Index 0 is the single handler entry above, and it is set only when a handler is
    // named.
    if (!binding.unconvertible_handler.empty()) binding.unconvertible_handler_index = 0;
    plan.template_bindings.push_back(std::move(binding));
    run = std::make_unique<RunState>(plan, source, std::vector<const RowSource*>{}, nullptr,
                                     nullptr, HashSeed{1}, engine_reach());
  }

  // Needs exactly three cells, because the rows passed along are fixed at 0, 1 and 2 and the frame
  // holds keys for just those rows.
  std::expected<ColumnBuffer, ExecutionError> conform(std::vector<OwnedCell> cells) {
    ColumnBuffer column;
    for (OwnedCell& cell : cells) push_owned_cell(column, std::move(cell));
    const std::vector<std::uint64_t> rows{0, 1, 2};
    const ColumnEvaluationContext context{FrameView(frame_view::Source{&source}),
                                          FrameView(frame_view::Source{&source}), &frame, 0};
    return conform_column_type(*run, context, BindingId{0}, std::move(column), rows);
  }
};

OwnedCell conform_text(const char* value) { return std::string(value); }

TEST(TypeConformance, KeepsFittingColumnsAndConvertsTheRest) {
  struct Case {
    const char* name;
    ColumnType type;
    std::vector<OwnedCell> cells;
    std::vector<OwnedCell> expected;
    BufferVariant variant;
  };
  // A mixed column ends up in one variant: text 12 beside integer 4 gives Int, integer 1 beside
  // 2.5 gives Float. Missing cells stay missing, and a column with nothing else comes back as
  // AllMissing, not in the declared type's variant.
  const std::vector<Case> cases{
      {"ints into int", ColumnType::Int, {std::int64_t{1}, Missing{}, std::int64_t{3}},
       {std::int64_t{1}, Missing{}, std::int64_t{3}}, BufferVariant::Int},
      {"all missing into int", ColumnType::Int, {Missing{}, Missing{}, Missing{}},
       {Missing{}, Missing{}, Missing{}}, BufferVariant::AllMissing},
      {"texts into int", ColumnType::Int, {conform_text("12"), Missing{}, std::int64_t{4}},
       {std::int64_t{12}, Missing{}, std::int64_t{4}}, BufferVariant::Int},
      {"ints into float", ColumnType::Float, {std::int64_t{1}, 2.5, Missing{}},
       {1.0, 2.5, Missing{}}, BufferVariant::Float},
      {"numbers into str", ColumnType::Str, {std::int64_t{7}, conform_text("a"), Missing{}},
       {conform_text("7"), conform_text("a"), Missing{}}, BufferVariant::Text},
  };
  for (const Case& c : cases) {
    ConformanceFixture f(c.type);
    const auto conformed = f.conform(c.cells);
    ASSERT_TRUE(conformed.has_value()) << c.name;
    EXPECT_EQ(testing::buffer_cells(*conformed), c.expected) << c.name;
    EXPECT_EQ(conformed->variant(), c.variant) << c.name;
  }
  // A bool column never fits: it is converted, never kept as it is.
  ConformanceFixture f(ColumnType::Str);
  // A failure passes here as well as a converted column; what breaks the check is a result still
  // in the Bool variant.
  const auto flags = f.conform({true, false, Missing{}});
  EXPECT_TRUE(!flags.has_value() || flags->variant() != BufferVariant::Bool);
}

TEST(TypeConformance, UnconvertibleCellsFailOrTakeTheDeclaredValue) {
  ConformanceFixture bare(ColumnType::Int);
  // Neither 1.5 nor x converts to an integer, and the failure names row 1, the first of the two.
  // Its key is 1 because the frame's K cell in that row holds 1.
  const auto failed = bare.conform({std::int64_t{1}, conform_text("1.5"), conform_text("x")});
  ASSERT_FALSE(failed.has_value());
  const auto* conversion = failed.error().get_if<execution_failure::Conversion>();
  ASSERT_NE(conversion, nullptr);
  EXPECT_EQ(conversion->where, "columns.N");
  EXPECT_EQ(conversion->row, 1u);
  EXPECT_EQ(conversion->row_key, (RowKey{OwnedCell{std::int64_t{1}}}));

  // The substitute is converted too: text 0 arrives in the column as the integer 0. Two cells take
  // it, hence the count of 2 below, and the 4 beside that count is the number stored with the
  // handler entry in the plan.
  ConformanceFixture handled(ColumnType::Int, "columns.N.unconvertible", conform_text("0"));
  const auto replaced = handled.conform({std::int64_t{1}, conform_text("1.5"), conform_text("x")});
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(testing::buffer_cells(*replaced),
            (std::vector<OwnedCell>{std::int64_t{1}, std::int64_t{0}, std::int64_t{0}}));
  EXPECT_EQ(handler_use_report(handled.plan.handlers(), clone_handler_registry(handled.run->handlers)),
            (std::vector<HandlerUse>{{"columns.N.unconvertible", 2, 4}}));

  ConformanceFixture wrong(ColumnType::Int, "columns.N.unconvertible", conform_text("zero"));
  // Text zero cannot become an integer, so here the substitute itself fails, and the path reported
  // is the handler's, not the column's as in the bare case.
  const auto refused = wrong.conform({conform_text("x"), Missing{}, Missing{}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().get_if<execution_failure::Conversion>()->where,
            "columns.N.unconvertible");
}

}  // namespace
}  // namespace quelt
