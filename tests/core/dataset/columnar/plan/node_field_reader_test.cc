#include "core/dataset/columnar/plan/node_field_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/expression/binder.h"
#include "core/internal_error.h"
#include "support/eval_support.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

// A predicate over the names V (field 0 of a two-row source) and K, read by
// a node read of another kind than a field.
struct ReaderFixture {
  testing::FakeRowSource source{{{"V", ColumnType::Int}},
                                {{OwnedCell(std::int64_t{1}), OwnedCell(std::string("a"))}},
                                2};
  FrameView view{frame_view::Source{&source}};
  PlanValueNode node;
  BoundNamesPayload predicate;

  explicit ReaderFixture(std::string_view text) {
    auto bound = bind_expression(text, BindingMode::Predicate, "columns.X.filter");
    QUELT_CHECK(bound.has_value(), "a test predicate that binds");
    predicate = BoundNamesPayload{std::make_shared<const BoundExpression>(std::move(*bound)),
                                  {"K", "V"}};
    node.reads = {NodeRead{ReadKind::Column, 0, 0}, NodeRead{ReadKind::SourceField, 0, 0}};
  }
};

// What a predicate answers at a row: its truth, or the kind of failure.
std::string answer_at(const std::expected<TruthValue, ExecutionError>& answer) {
  if (answer) return testing::describe(*answer);
  const auto& failure = answer.error();
  if (const auto* read = failure.get_if<execution_failure::FieldRead>()) {
    return "field read " + read->name + " at " + std::to_string(read->row);
  }
  if (const auto* condition = failure.get_if<execution_failure::Condition>()) {
    return "condition at " + std::to_string(condition->row);
  }
  return "other failure";
}

TEST(NodeFieldReader, AnswersEachRowFromItsOwnReads) {
  struct Case {
    const char* text;
    std::uint64_t row;
    const char* answer;
  };
  const Case cases[] = {
      {"V = 1", 0, "TRUE"},
      {"V IS NULL OR V = 1", 0, "TRUE"},
      // A read of another kind answers Missing for a reader that allows it.
      {"K IS NULL", 0, "TRUE"},
      {"K = 1", 0, "MISSING"},
      // The text cell of row 1 against an int: the condition's own failure.
      {"V = 1", 1, "condition at 1"},
      // A row outside the source: the kept read failure, which names the
      // field and the row, comes before the condition's.
      {"V = 1", 2, "field read V at 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.row));
    const ReaderFixture fixture(c.text);
    FrameFieldReader reader(fixture.view, fixture.node, fixture.predicate.names,
                            /*other_reads_missing=*/true);
    EXPECT_EQ(answer_at(evaluate_predicate_at(fixture.predicate, reader, c.row)), c.answer);
  }
}

TEST(NodeFieldReader, AKeptFailureIsHandedBackOnce) {
  const ReaderFixture fixture("V = 1");
  FrameFieldReader reader(fixture.view, fixture.node, fixture.predicate.names);
  const PreparedExpression prepared(*fixture.predicate.expression, reader);
  EXPECT_EQ(answer_at(predicate_truth_at(prepared, reader, 2)), "field read V at 2");
  // The reader is used again for the next row, as the loops over rows do.
  EXPECT_EQ(answer_at(predicate_truth_at(prepared, reader, 0)), "TRUE");
  EXPECT_FALSE(reader.take_failure().has_value());
}

TEST(NodeFieldReader, AReadOfAnotherKindIsABrokenInvariantUnlessAllowed) {
  const ReaderFixture fixture("K IS NULL");
  FrameFieldReader reader(fixture.view, fixture.node, fixture.predicate.names);
  EXPECT_THROW((void)evaluate_predicate_at(fixture.predicate, reader, 0), InternalError);
}

}  // namespace
}  // namespace quelt
