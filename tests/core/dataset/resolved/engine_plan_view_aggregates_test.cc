// Aggregates run on the engine: over the completed output rows grouped by
// columns, and over a declared input matched by key, with filters, ranges,
// derive steps and the reduction's options.
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/resolved/engine_plan_view_aggregates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/json/json_value.h"
#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::ExecutionSetup;
using testing::InputRows;

OwnedCell agg_text(const char* value) { return std::string(value); }
OwnedCell agg_int(std::int64_t value) { return value; }
OwnedCell agg_float(double value) { return value; }

// Three subjects; S1 has three adverse events (two serious), S2 one, S3
// none. AESTDY is missing on S1's third event.
std::vector<InputRows> aggregate_inputs() {
  return {
      InputRows{"DM",
                {{"USUBJID", ColumnType::Str}, {"CUTDY", ColumnType::Int}},
                {{agg_text("S1"), agg_text("S2"), agg_text("S3")},
                 {agg_int(10), agg_int(1), agg_int(5)}}},
      InputRows{"AE",
                {{"USUBJID", ColumnType::Str},
                 {"AESEQ", ColumnType::Int},
                 {"AETERM", ColumnType::Str},
                 {"AESER", ColumnType::Str},
                 {"AESTDY", ColumnType::Int}},
                {{agg_text("S1"), agg_text("S1"), agg_text("S1"), agg_text("S2")},
                 {agg_int(1), agg_int(2), agg_int(3), agg_int(1)},
                 {agg_text("HEADACHE"), agg_text("NAUSEA"), agg_text("HEADACHE"),
                  agg_text("RASH")},
                 {agg_text("Y"), agg_text("N"), agg_text("Y"), agg_text("N")},
                 {agg_int(2), agg_int(12), Missing{}, agg_int(3)}}},
  };
}

// Two subjects' lab values over two parameters, the flagged baseline
// records marked Y; S2's B has no baseline.
std::vector<InputRows> grouped_inputs() {
  return {InputRows{
      "LB",
      {{"USUBJID", ColumnType::Str},
       {"PARAMCD", ColumnType::Str},
       {"LBSEQ", ColumnType::Int},
       {"AVAL", ColumnType::Float},
       {"FL", ColumnType::Str}},
      {{agg_text("S1"), agg_text("S1"), agg_text("S1"), agg_text("S1"), agg_text("S2"),
        agg_text("S2")},
       {agg_text("A"), agg_text("A"), agg_text("A"), agg_text("B"), agg_text("B"), agg_text("B")},
       {agg_int(1), agg_int(2), agg_int(3), agg_int(4), agg_int(1), agg_int(2)},
       {agg_float(5.0), agg_float(7.5), agg_float(6.0), Missing{}, agg_float(3.0),
        agg_float(4.0)},
       {agg_text("Y"), Missing{}, agg_text("N"), agg_text("Y"), agg_text("N"), Missing{}}}}};
}

// The text of the unpartitioned run, after checking that runs in chunks of
// 1, 3 and 10 rows give the same.
std::string run_aggregates_every_way(const std::string& yaml,
                                     const std::vector<InputRows>& inputs) {
  auto plan = testing::engine_plan_of_text(yaml, inputs);
  if (!plan) return "refused: " + plan.error();
  const std::string whole =
      testing::execution_result_text(*plan, testing::execute_engine_plan(*plan, inputs));
  for (const std::uint64_t rows : {1u, 3u, 10u}) {
    ExecutionSetup setup;
    setup.chunks = ChunkOptions{1, rows, false, 0};
    EXPECT_EQ(
        testing::execution_result_text(*plan, testing::execute_engine_plan(*plan, inputs, setup)),
        whole)
        << "chunks of " << rows << " rows";
  }
  return whole;
}

constexpr std::string_view kKeyedHeader =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
    "input:\n  DM: {path: dm.csv}\n  AE: {path: ae.csv}\nbase: DM\n"
    "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
    "  - {name: CUTDY, type: int, derivation: DM.CUTDY}\n";

constexpr std::string_view kGroupedHeader =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, PARAMCD, LBSEQ]\n"
    "input:\n  LB: {path: lb.csv}\nbase: LB\n"
    "columns:\n  - {name: USUBJID, derivation: LB.USUBJID}\n"
    "  - {name: PARAMCD, derivation: LB.PARAMCD}\n"
    "  - {name: LBSEQ, type: int, derivation: LB.LBSEQ}\n"
    "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"
    "  - {name: FL, derivation: LB.FL}\n";

// Over the output rows each row takes its group's answer: the flagged
// record's value (missing where the group has none), the group's largest
// value, and a count over the subject alone.
TEST(EngineAggregates, GroupedOverTheOutputRows) {
  EXPECT_EQ(
      run_aggregates_every_way(
          std::string(kGroupedHeader) +
              "  - name: BASE\n    type: float\n    derivation:\n"
              "      aggregate: {group_by: [USUBJID, PARAMCD], filter: \"FL = 'Y'\", "
              "expr: \"MAX(AVAL)\"}\n"
              "  - name: TOP\n    type: float\n    derivation:\n"
              "      aggregate: {group_by: [USUBJID, PARAMCD], expr: \"MAX(AVAL)\"}\n"
              "  - name: N\n    type: int\n    derivation:\n"
              "      aggregate: {group_by: [USUBJID], expr: \"COUNT(AVAL)\"}\n",
          grouped_inputs()),
      "USUBJID PARAMCD LBSEQ AVAL FL BASE TOP N\n"
      "S1 A 1 5.0 Y 5.0 7.5 3\n"
      "S1 A 2 7.5 . 5.0 7.5 3\n"
      "S1 A 3 6.0 N 5.0 7.5 3\n"
      "S1 B 4 . Y . . 3\n"
      "S2 B 1 3.0 N . 4.0 2\n"
      "S2 B 2 4.0 . . 4.0 2\n"
      "findings 0\n");
}

// Lab values of two subjects, the subject last, and the subjects' ages,
// the subject first: the inputs order their columns differently. S1 has
// three HGB values (one missing) and one ALT; S2 one HGB. The base input
// comes first.
std::vector<InputRows> grouped_row_inputs(std::string_view base) {
  std::vector<InputRows> inputs{
      InputRows{"DM",
                {{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}},
                {{agg_text("S1"), agg_text("S2")}, {agg_int(34), agg_int(70)}}},
      InputRows{"LB",
                {{"PARAM", ColumnType::Str}, {"VAL", ColumnType::Float}, {"USUBJID", ColumnType::Str}},
                {{agg_text("HGB"), agg_text("ALT"), agg_text("HGB"), agg_text("HGB"),
                  agg_text("HGB")},
                 {agg_float(12.0), agg_float(30.0), agg_float(14.5), agg_float(9.0), Missing{}},
                 {agg_text("S1"), agg_text("S1"), agg_text("S1"), agg_text("S2"),
                  agg_text("S1")}}},
  };
  if (base == "LB") std::swap(inputs[0], inputs[1]);
  return inputs;
}

std::string grouped_row_spec(std::string_view base, std::string_view template_filter) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, PARAM]\n"
         "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n  LB: {path: lb.csv}\nbase: " +
         std::string(base) +
         "\nrows:\n  - id: byparam\n    dataset: LB\n    group_by: [LB.USUBJID, LB.PARAM]\n" +
         std::string(template_filter) +
         "    derivations:\n"
         "      USUBJID: LB.USUBJID\n      PARAM: LB.PARAM\n"
         "      N: {aggregate: {expr: \"COUNT(LB.VAL)\"}}\n"
         "      TOP: {aggregate: {expr: \"MAX(LB.VAL)\"}}\n"
         "      LOW: {aggregate: {expr: \"MIN(LB.VAL)\", filter: \"LB.VAL > 10\"}}\n"
         "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
         "  - {name: PARAM, derivation: PARAM}\n"
         "  - {name: N, type: int, derivation: N}\n"
         "  - {name: TOP, type: float, derivation: TOP}\n"
         "  - {name: LOW, type: float, derivation: LOW}\n";
}

// An aggregate of a grouped row template reduces the rows of its own group,
// whichever input is the base; a filter on the template reads each group's
// answer. The groups' rows lie apart in the input (S1's third HGB value is
// its last row).
TEST(EngineAggregates, GroupedRowTemplateReducesItsOwnGroup) {
  struct Case {
    const char* shows;
    const char* base;
    const char* filter;
    const char* expected;
  };
  const Case cases[] = {
      {"the template's input is the base", "LB", "",
       "USUBJID PARAM N TOP LOW\n"
       "S1 HGB 2 14.5 12.0\n"
       "S1 ALT 1 30.0 30.0\n"
       "S2 HGB 1 9.0 .\n"
       "findings 0\n"},
      {"the template reads another input than the base, which chunks do not cut", "DM", "",
       "USUBJID PARAM N TOP LOW\n"
       "S1 HGB 2 14.5 12.0\n"
       "S1 ALT 1 30.0 30.0\n"
       "S2 HGB 1 9.0 .\n"
       "findings 0\n"
       "chunks refused at N\n"},
      {"a group filter on the count keeps the groups of two values", "LB",
       "    filter: \"N >= 2\"\n",
       "USUBJID PARAM N TOP LOW\n"
       "S1 HGB 2 14.5 12.0\n"
       "findings 0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(grouped_row_spec(c.base, c.filter),
                                                   grouped_row_inputs(c.base)),
              c.expected)
        << c.shows;
  }
}

// The multiple-records diagnostic a failed run reports, with its context.
std::string multiple_records_text(const EnginePlanView& plan, const ExecutionResult& result) {
  if (result.outcome.has_value()) return testing::execution_result_text(plan, result);
  const auto* cell = result.outcome.error().get_if<execution_failure::Cell>();
  if (cell == nullptr) return testing::execution_result_text(plan, result);
  return cell->diagnostic.spec_paths.front() + " " +
         to_compact_json(JsonValue::object(cell->diagnostic.context)) + "\n";
}

// ONLY over a group of several rows reports the expression as written and
// the group's keys: those of the grouped template when the aggregate
// declares no group_by of its own (S1's three HGB records), with their
// values; a group of one row is its value.
TEST(EngineAggregates, OnlyOverSeveralRowsOfAGroupNamesTheTemplateGroupKeys) {
  const auto spec = [](std::string_view filter) {
    return "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, PARAM]\n"
           "input:\n  LB: {path: lb.csv}\nbase: LB\n"
           "rows:\n  - id: byparam\n    dataset: LB\n    group_by: [LB.USUBJID, LB.PARAM]\n"
           "    derivations:\n"
           "      USUBJID: LB.USUBJID\n      PARAM: LB.PARAM\n"
           "      ONE: {aggregate: {expr: \"ONLY(LB.VAL)\"" +
           std::string(filter) +
           "}}\n"
           "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
           "  - {name: PARAM, derivation: PARAM}\n"
           "  - {name: ONE, type: float, derivation: ONE}\n";
  };
  std::vector<InputRows> inputs = grouped_row_inputs("LB");
  inputs.erase(inputs.begin() + 1);
  EXPECT_EQ(testing::run_specification_every_way(spec(""), inputs, multiple_records_text),
            "rows.byparam.derivations.ONE.aggregate {\"expr\":\"ONLY(LB.VAL)\",\"group\":{\"PARAM\":\"HGB\",\"USUBJID\":\"S1\"},\"record_count\":3,"
            "\"reducer\":\"ONLY\",\"row\":\"rows.byparam.derivations.ONE.aggregate\"}\n");
  EXPECT_EQ(testing::run_specification_every_way(spec(", filter: \"LB.VAL > 13\""), inputs,
                                                 multiple_records_text),
            "USUBJID PARAM ONE\nS1 HGB 14.5\nS1 ALT 30.0\nS2 HGB .\nfindings 0\n");
  // Over the output rows, the aggregate's own group_by names the group.
  EXPECT_EQ(testing::run_specification_every_way(
                std::string(kGroupedHeader) +
                    "  - name: ONE\n    type: float\n    derivation:\n"
                    "      aggregate: {group_by: [USUBJID, PARAMCD], expr: \"ONLY(AVAL)\"}\n",
                grouped_inputs(), multiple_records_text),
            "columns.ONE.derivation.aggregate {\"expr\":\"ONLY(AVAL)\",\"group\":{\"PARAMCD\":\"A\",\"USUBJID\":\"S1\"},\"record_count\":3,"
            "\"reducer\":\"ONLY\",\"row\":\"columns.ONE.derivation.aggregate\"}\n");
}

// A keyed aggregate over AE counts each subject's records; the filter and
// the range over the current row's CUTDY narrow what is counted.
TEST(EngineAggregates, KeyedOverADeclaredInput) {
  EXPECT_EQ(
      run_aggregates_every_way(
          std::string(kKeyedHeader) +
              "  - name: NAE\n    type: int\n    derivation:\n"
              "      aggregate: {key: [USUBJID], expr: \"COUNT(AE.AESEQ)\"}\n"
              "  - name: NSER\n    type: int\n    derivation:\n"
              "      aggregate: {key: [USUBJID], filter: \"AE.AESER = 'Y'\", "
              "expr: \"COUNT(AE.AESEQ)\"}\n"
              "  - name: NBEFORE\n    type: int\n    derivation:\n"
              "      aggregate: {key: [USUBJID], between: {value: CUTDY, upper: AESTDY}, "
              "expr: \"COUNT(AE.AESEQ)\"}\n",
          aggregate_inputs()),
      "USUBJID CUTDY NAE NSER NBEFORE\n"
      "S1 10 3 2 1\n"
      "S2 1 1 . 1\n"
      "S3 5 . . .\n"
      "findings 0\n");
}

// A derive step and the STR_JOIN options (order, separator, distinct) shape
// what a keyed aggregate reduces. A derive step's missing value stays
// missing and is not counted. S1's terms joined by AESTDY descending put
// the missing day last, so its HEADACHE on day 2 follows NAUSEA on day 12.
TEST(EngineAggregates, KeyedDeriveStepsAndTextJoins) {
  EXPECT_EQ(
      run_aggregates_every_way(
          std::string(kKeyedHeader) +
              "  - name: TENS\n    type: int\n    derivation:\n"
              "      aggregate:\n        key: [USUBJID]\n"
              "        derivations: {D: {type: int, derivation: \"AE.AESEQ * 10\"}}\n"
              "        expr: \"SUM(D)\"\n"
              "  - name: NDAY\n    type: int\n    derivation:\n"
              "      aggregate:\n        key: [USUBJID]\n"
              "        derivations: {DY: {type: int, derivation: AE.AESTDY}}\n"
              "        expr: \"COUNT(DY)\"\n"
              "  - name: TERMS\n    derivation:\n"
              "      aggregate: {key: [USUBJID], expr: \"STR_JOIN(AE.AETERM)\", separator: \"; \", "
              "order_by: [{variable: AE.AESTDY, direction: desc}], distinct: true}\n",
          aggregate_inputs()),
      "USUBJID CUTDY TENS NDAY TERMS\n"
      "S1 10 60 2 NAUSEA; HEADACHE\n"
      "S2 1 10 1 RASH\n"
      "S3 5 . . .\n"
      "findings 0\n");
}

// A keyed aggregate with the subject's first serious AE record joined as a
// named lookup, which a derive step may read beside the related record.
constexpr std::string_view kKeyedJoinHeader =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
    "input:\n  DM: {path: dm.csv}\n  AE: {path: ae.csv, key: [USUBJID, AESEQ]}\nbase: DM\n"
    "intermediates:\n  - id: FIRSTSER\n    dataset: AE\n    key: [USUBJID]\n"
    "    filter: \"AE.AESER = 'Y'\"\n    order_by: [AE.AESEQ]\n    keep: first\n"
    "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
    "  - {name: CUTDY, type: int, derivation: DM.CUTDY}\n";

// Each derive step is computed per related record, in order: a step reads
// the variables of the steps before it at the same record, and a field of
// a joined lookup, which is the current row's. S1's days are 2, 12 and
// missing, its first serious event's day 2 (chosen among two, counted);
// S2 has no serious event, so its joined day is missing (counted absent)
// and so is every variable that reads it. Runs in chunks read alike: the
// lookup reads AE whole in every chunk.
TEST(EngineAggregates, DeriveStepsReadEarlierStepsAndJoinedFields) {
  EXPECT_EQ(testing::run_specification_every_way(
                std::string(kKeyedJoinHeader) +
                    "  - name: CHAIN\n    type: int\n    derivation:\n"
                    "      aggregate:\n        key: [USUBJID]\n"
                    "        derivations:\n"
                    "          D1: {type: int, derivation: \"AE.AESEQ * 10\"}\n"
                    "          D2: {type: int, derivation: \"D1 + AE.AESTDY\"}\n"
                    "        expr: \"SUM(D2)\"\n"
                    "  - name: LAST\n    type: int\n    derivation:\n"
                    "      aggregate:\n        key: [USUBJID]\n"
                    "        derivations:\n"
                    "          REL: {type: int, derivation: \"AE.AESTDY - FIRSTSER.AESTDY\"}\n"
                    "          TWICE: {type: int, derivation: \"REL * 2\"}\n"
                    "        expr: \"MAX(TWICE)\"\n",
                aggregate_inputs()),
            "USUBJID CUTDY CHAIN LAST\n"
            "S1 10 44 20\n"
            "S2 1 13 .\n"
            "S3 5 . .\n"
            "handler columns.LAST.derivation.aggregate.derivations.REL.derivation.absent 1\n"
            "findings 0\n");
}

// A derive step's read of another input's field (which the specification
// check refuses before binding) is refused by name when the step is
// lowered, never read as the related record's field at the same position.
TEST(EngineAggregates, DeriveStepReadOfAnotherInputIsRefusedByName) {
  EXPECT_EQ(testing::run_specification_text(
                std::string(kKeyedHeader) +
                    "  - name: REL\n    type: int\n    derivation:\n"
                    "      aggregate:\n        key: [USUBJID]\n"
                    "        derivations: {D: {type: int, derivation: \"AE.AESTDY - DM.CUTDY\"}}\n"
                    "        expr: \"MAX(D)\"\n",
                aggregate_inputs(), {}),
            "refused: lowering: Unsupported(\"source column read outside the plan: 2 (at "
            "columns.REL.derivation.aggregate.derivations.D.derivation)\")");
}

// Derive steps bind records of one right side. Over the output rows there
// is none: a step reading an output column is no derive binding, and a
// step reading no relation names none. Each is refused with the check's
// finding, never as a broken invariant of the analysis.
TEST(EngineAggregates, OutputRowDeriveStepsAreRefusedWithAFinding) {
  struct Case {
    const char* derivation;
    const char* expected;
  };
  const Case cases[] = {
      {"AGE",
       "refused: analysis: Invalid([AggregateDiagnostic(Diagnostic { code: "
       "AggregateDeriveVariable, spec_paths: [\"columns.MEAN.derivation.aggregate.derivations.A\"], "
       "context: {\"binding\": String(\"A\"), \"expr\": String(\"AGE\"), \"variable\": "
       "String(\"AGE\")}, source_span: None, operand_route: None })])"},
      {"'1'",
       "refused: analysis: Invalid([AggregateDiagnostic(Diagnostic { code: "
       "AggregateDeriveRelation, spec_paths: [\"columns.MEAN.derivation.aggregate.derivations\"], "
       "context: {\"reason\": String(\"a derive step names exactly one relation\"), "
       "\"relations\": Array([])}, source_span: None, operand_route: None })])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(
                  "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, PARAM]\n"
                  "input:\n  LB: {path: lb.csv}\n  DM: {path: dm.csv, key: [USUBJID]}\nbase: LB\n"
                  "columns:\n  - {name: USUBJID, derivation: LB.USUBJID}\n"
                  "  - {name: PARAM, derivation: LB.PARAM}\n"
                  "  - {name: AGE, type: int, derivation: DM.AGE}\n"
                  "  - name: MEAN\n    type: float\n    derivation:\n"
                  "      aggregate: {group_by: [USUBJID], derivations: {A: {type: int, derivation: " +
                      std::string(c.derivation) + "}}, expr: \"MEAN(A)\"}\n",
                  grouped_row_inputs("LB")),
              c.expected)
        << c.derivation;
  }
}

}  // namespace
}  // namespace quelt::resolved
