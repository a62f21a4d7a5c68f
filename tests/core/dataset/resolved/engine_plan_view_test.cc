#include "core/dataset/resolved/engine_plan_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_run_ports.h"
#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::ExecutionSetup;
using testing::InputRows;

constexpr std::string_view kPlanViewHeader =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
    "input:\n  DM: {path: dm.csv}\n  AE: {path: ae.csv}\nbase: DM\n";

OwnedCell text(const char* value) { return std::string(value); }
OwnedCell number(std::int64_t value) { return value; }

// Five subjects, one without an AGE; two adverse events of S1, one of S3.
std::vector<InputRows> subject_inputs() {
  return {
      InputRows{"DM",
                {{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}, {"RACE", ColumnType::Str}},
                {{text("S1"), text("S2"), text("S3"), text("S4"), text("S5")},
                 {number(34), Missing{}, number(70), number(17), number(51)},
                 {text("ASIAN"), text("WHITE"), Missing{}, text("WHITE"), text("OTHER")}}},
      InputRows{"AE",
                {{"USUBJID", ColumnType::Str}, {"AESEQ", ColumnType::Int}},
                {{text("S1"), text("S1"), text("S3")}, {number(1), number(2), number(1)}}},
  };
}

// The run's text whole, with any chunked run that reads differently
// appended (chunks of 1, 3 and 10 rows cut at the subjects' boundaries).
std::string run_every_way(std::string_view columns) {
  return testing::run_specification_every_way(
      std::string(kPlanViewHeader) + std::string(columns), subject_inputs());
}

// The implicit template keeps the subjects whose AGE is over 18: S2's
// missing AGE leaves the filter unknown, which removes the row like a false
// one. The case, first_available and mapping complete over the kept rows.
TEST(EnginePlanView, ImplicitRowsRunAlikeWholeAndInChunks) {
  EXPECT_EQ(
      run_every_way("filter: \"DM.AGE > 18\"\n"
                    "columns:\n"
                    "  - {name: USUBJID, derivation: DM.USUBJID}\n"
                    "  - {name: AGE, type: int, derivation: DM.AGE}\n"
                    "  - {name: NEXT, type: int, derivation: \"AGE + 1\"}\n"
                    "  - name: GRP\n"
                    "    derivation:\n"
                    "      case:\n"
                    "        - {when: \"AGE < 65\", then: \"'young'\"}\n"
                    "        - {otherwise: \"'old'\"}\n"
                    "  - name: FIRST\n"
                    "    derivation: {first_available: {sources: [DM.RACE, GRP], missing: NONE}}\n"
                    "  - name: GRPN\n"
                    "    type: int\n"
                    "    derivation: {mapping: {source: GRP, dict: {young: 1}, unmapped: 99}}\n"),
      "USUBJID AGE NEXT GRP FIRST GRPN\n"
      "S1 34 35 young ASIAN 1\n"
      "S3 70 71 old old 99\n"
      "S5 51 52 young OTHER 1\n"
      "handler columns.GRPN.derivation.mapping.unmapped 1\n"
      "findings 0\n");
}

// A flag answers its declared values: true, false, and missing where its
// condition is unknown.
TEST(EnginePlanView, FlagsAnswerTheirDeclaredValues) {
  EXPECT_EQ(run_every_way("columns:\n"
                          "  - {name: USUBJID, derivation: DM.USUBJID}\n"
                          "  - name: ADULT\n"
                          "    derivation:\n"
                          "      flag: {condition: \"DM.AGE >= 50\", true_value: Y, false_value: N, missing: U}\n"),
            "USUBJID ADULT\nS1 N\nS2 U\nS3 Y\nS4 N\nS5 Y\n"
            "handler columns.ADULT.derivation.flag.missing 1\n"
            "findings 0\n");
}

// An aggregate written in the specification binds through the
// specification's own services, keyed through AE's declared key, and runs on
// the engine: a subject without records has no count.
TEST(EnginePlanView, AggregatesReachTheEngine) {
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv}\n  AE: {path: ae.csv, key: [USUBJID]}\nbase: DM\n"
      "columns:\n"
      "  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - name: NAE\n"
      "    type: int\n"
      "    derivation: {aggregate: {expr: \"COUNT(AE.AESEQ)\"}}\n";
  EXPECT_EQ(testing::run_specification_text(yaml, subject_inputs()),
            "USUBJID NAE\nS1 2\nS2 .\nS3 1\nS4 .\nS5 .\nfindings 0\n");
}

// A stop asked for at an observed step ends every run alike, with no counts
// and no findings.
TEST(EnginePlanView, AStopAtAColumnStepEndsTheRun) {
  const std::string yaml = std::string(kPlanViewHeader) +
                           "columns:\n"
                           "  - {name: USUBJID, derivation: DM.USUBJID}\n"
                           "  - {name: AGE, type: int, derivation: DM.AGE}\n";
  const std::vector<InputRows> inputs = subject_inputs();
  auto plan = testing::engine_plan_of_text(yaml, inputs);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  for (const std::optional<ChunkOptions> chunks :
       {std::optional<ChunkOptions>{}, std::optional<ChunkOptions>{ChunkOptions{1, 2, false, 0}}}) {
    testing::FakeObserver observer;
    observer.stop_stage = "Column(ColumnId(1))";
    ExecutionSetup setup;
    setup.chunks = chunks;
    setup.observer = &observer;
    EXPECT_EQ(
        testing::execution_result_text(*plan, testing::execute_engine_plan(*plan, inputs, setup)),
        "failed: stopped\nfindings 0\n");
    EXPECT_EQ(observer.seen.back(), "Column(ColumnId(1))");
  }
}

}  // namespace
}  // namespace quelt::resolved
