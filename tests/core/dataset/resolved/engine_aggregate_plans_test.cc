// Aggregates of a bound description lowered, scheduled, verified, taken by
// the engine and run over small tables, whole and in chunks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/description_lowering.h"
#include "core/dataset/resolved/engine_plan_view.h"
#include "core/dataset/resolved/plan_verification.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/dataset/resolved/stage_schedule.h"
#include "core/expression/binder.h"
#include "core/expression/bound_expression.h"
#include "core/internal_error.h"
#include "core/specification/aggregates/bound_aggregate.h"
#include "core/specification/binder/bound_derivation.h"
#include "support/dm_ae_description.h"
#include "support/row_analysis_report.h"
#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

// The reducer `text` bound as an aggregate's expression.
std::shared_ptr<const BoundExpression> aggregate_reducer(std::string_view text) {
  auto reducer =
      bind_expression(text, BindingMode::Aggregate, "columns.X.derivation.aggregate.expr");
  QUELT_CHECK(reducer.has_value(), "a test reducer that binds");
  return std::make_shared<const BoundExpression>(std::move(*reducer));
}

// Subjects S1 to S3 driven from DM, keyed by USUBJID; column X reduces
// AE's records of the subject (those the filter keeps, when one is given)
// with the reducer `text`.
std::shared_ptr<const rows::DatasetDescription> keyed_count_description(std::string_view text,
                                                                        std::string_view filter) {
  std::shared_ptr<BoundAggregate> aggregate = testing::keyed_ae_aggregate();
  aggregate->expr_text = std::string(text);
  aggregate->reducer = aggregate_reducer(text);
  if (!filter.empty()) {
    auto bound = bind_expression(filter, BindingMode::Predicate, "columns.X.derivation.aggregate.filter");
    QUELT_CHECK(bound.has_value(), "a test filter that binds");
    aggregate->filter = std::make_shared<const BoundExpression>(std::move(*bound));
  }
  return testing::dm_ae_description(binder::bound::Aggregate{std::move(aggregate)});
}

// The same subjects; X reduces the output rows grouped by the columns at
// `group_by`.
std::shared_ptr<const rows::DatasetDescription> grouped_count_description(
    std::string_view text, std::vector<std::uint64_t> group_by) {
  auto aggregate = std::make_shared<BoundAggregate>();
  aggregate->path = "columns.X.derivation.aggregate";
  aggregate->expr_text = std::string(text);
  aggregate->reducer = aggregate_reducer(text);
  aggregate->group_positions = std::move(group_by);
  return testing::dm_ae_description(binder::bound::Aggregate{std::move(aggregate)});
}

// The description run whole and in chunks (see run_plan_every_way) over
// the given DM subjects and three AE records, two of S1 and one of S2.
std::string aggregate_plan_run(std::shared_ptr<const rows::DatasetDescription> description,
                               const std::vector<OwnedCell>& subjects) {
  const std::uint8_t kinds[] = {0, 1};  // USUBJID str, X int
  auto declaration = lower_dataset_description(std::move(description), kinds);
  if (!declaration) return "lowering refused: " + record_text(declaration.error());
  auto plan = schedule_resolved_plan(std::move(*declaration));
  if (!plan) return "schedule refused: " + record_text(plan.error());
  if (auto verified = verify_resolved_plan(*plan); !verified) {
    return "verification refused: " + record_text(verified.error());
  }
  auto view = EnginePlanView::lower(std::make_shared<const ResolvedPlan>(std::move(*plan)));
  if (!view) return "engine refused: " + record_text(view.error());
  const std::vector<InputRows> inputs{
      InputRows{"DM", {{"USUBJID", ColumnType::Str}}, {subjects}},
      InputRows{"AE",
                {{"USUBJID", ColumnType::Str}, {"AESEQ", ColumnType::Int}},
                {{std::string("S1"), std::string("S1"), std::string("S2")},
                 {std::int64_t{1}, std::int64_t{2}, std::int64_t{1}}}}};
  return testing::run_plan_every_way(*view, inputs);
}

// Each subject reduces its own AE records, after the filter; a subject
// without any gets a missing value.
TEST(EngineAggregatePlans, KeyedReductionsRunOnTheEngine) {
  struct Case {
    const char* reducer;
    const char* filter;
    const char* expected;
  };
  const Case cases[] = {
      {"COUNT(AESEQ)", "", "USUBJID X\nS1 2\nS2 1\nS3 .\nfindings 0\n"},
      {"SUM(AESEQ) * 10", "", "USUBJID X\nS1 30\nS2 10\nS3 .\nfindings 0\n"},
      {"SUM(AESEQ)", "AESEQ > 1", "USUBJID X\nS1 2\nS2 .\nS3 .\nfindings 0\n"},
  };
  for (const Case& entry : cases) {
    EXPECT_EQ(aggregate_plan_run(keyed_count_description(entry.reducer, entry.filter),
                                 {std::string("S1"), std::string("S2"), std::string("S3")}),
              entry.expected)
        << entry.reducer;
  }
}

// Over the output rows each row takes the answer of the rows sharing its
// group_by columns: its own row by USUBJID, every row without a column.
TEST(EngineAggregatePlans, GroupedReductionsRunOnTheEngine) {
  const std::vector<OwnedCell> subjects{std::string("S1"), std::string("S2"), std::string("S3")};
  EXPECT_EQ(aggregate_plan_run(grouped_count_description("COUNT(USUBJID)", {0}), subjects),
            "USUBJID X\nS1 1\nS2 1\nS3 1\nfindings 0\n");
  // A reduction over every output row cannot be cut into chunks: the
  // executor refuses the partition rather than reduce each chunk alone.
  EXPECT_EQ(aggregate_plan_run(grouped_count_description("COUNT(USUBJID)", {}), subjects),
            "USUBJID X\nS1 3\nS2 3\nS3 3\nfindings 0\nchunks refused at X\n");
}

}  // namespace
}  // namespace quelt::resolved
