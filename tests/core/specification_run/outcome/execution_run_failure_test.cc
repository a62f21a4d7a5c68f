/*
 * Checks how a typed execution failure becomes what a run reports. Most cases wrap an
 * ExecutionFailure in an ExecutionError, turn it into a RunFailure with the key's column names,
 * and render that as diagnostics over a small PreparedRun and fake services, compared as text. One
 * test takes its failure from a real engine run instead, and the last stops at the RunFailure to
 * check its variant number and payload.
 */
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/specification_run/outcome/execution_run_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ast/specification.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/json/json_value.h"
#include "core/specification_run/outcome/run_failure_diagnostics.h"
#include "core/specification_run/run_result.h"
#include "support/fake_run_outcome_services.h"
#include "support/specification_execution.h"

namespace quelt {
namespace {

namespace cause_of = execution_failure;

// A diagnostic as "code path context", the fake report writer having put
// the companion record into the context.
std::string execution_diagnostic_text(const Diagnostic& diagnostic) {
  // The code is printed as its enum's integer, so the expected texts begin with numbers:
  // MappingUnmapped gives 79. Renumbering DiagnosticKind changes them.
  std::string text = std::to_string(static_cast<int>(diagnostic.code));
  for (const std::string& path : diagnostic.spec_paths) text += " " + path;
  // The expected texts list the context's members alphabetically, whatever order a case gives them
  // in: PARAMCD comes before USUBJID in the baseline tie.
  return text + " " + to_compact_json(JsonValue::object(diagnostic.context));
}

// The report's diagnostics of a run that failed with `error`, over a
// specification keyed by USUBJID; "refused" when the report cannot state it.
std::string explain_execution_failure(ExecutionFailure cause,
                                      const std::vector<std::string>& key_names = {"USUBJID"}) {
  // A RowKey holds cells without names, so key_names must list the key's columns in the order of
  // its cells.
  const RunFailure run_failure =
      run_failure_of_execution(ExecutionError(std::move(cause)), key_names);
  // Key position 0 picks USUBJID out of the two columns. The real run's test passes two key names
  // over this one-key setup and still expects both in the companion record, so those names come
  // from key_names and not from here.
  std::vector<InputDeclaration> inputs(1);
  inputs[0].name.text = "LB";
  const std::vector<std::string> columns = {"USUBJID", "AVAL"};
  const std::vector<std::uint64_t> keys = {0};
  PreparedRun prepared;
  prepared.inputs = inputs;
  prepared.column_names = columns;
  prepared.key_positions = keys;
  testing::FakeRunOutcomeServices services;
  JsonArray verifications;
  auto diagnostics =
      run_failure_diagnostics(prepared, RunResult{}, run_failure, {}, services, verifications);
  // Kept apart from an empty list of diagnostics, which would give an empty text.
  if (!diagnostics) return "refused";
  std::string text;
  for (const Diagnostic& diagnostic : *diagnostics) {
    text += (text.empty() ? "" : "\n") + execution_diagnostic_text(diagnostic);
  }
  return text;
}

TEST(ExecutionRunFailure, EachFailureKindBecomesItsDiagnostic) {
  // One cell, to pair with the default single key name USUBJID.
  const RowKey s1 = {OwnedCell{std::string("S1")}};
  // Shared by the formula and the condition cases, which therefore expect the same code, path and
  // expression and differ only in the companion: the row's key for one, source row 7 for the
  // other.
  EvaluationFailure division;
  division.cause = evaluation_cause::Arithmetic{arithmetic_failure::DivisionByZero{}};
  division.spec_path = "columns.RATIO.derivation";
  division.expression = "AVAL / BASE";
  // Carries no context of its own, so with no row key the expected context is an empty object.
  Diagnostic cell_diagnostic = new_diagnostic_at_path(DiagnosticKind::MappingUnmapped, "columns.C");
  struct Case {
    const char* name;
    ExecutionFailure cause;
    std::string expected;
  };
  // The baseline tie brings its own column names with its cells, which is why PARAMCD appears
  // though the key names hold only USUBJID.
  const Case cases[] = {
      {"a cell failure names its row by key", cause_of::Cell{cell_diagnostic, s1},
       "79 columns.C {\"companion\":{\"keys\":[{\"USUBJID\":\"S1\"}]}}"},
      {"a cell failure of an incomplete key names no row",
       cause_of::Cell{cell_diagnostic, std::nullopt}, "79 columns.C {}"},
      {"a formula failure keeps its kind, its expression and the row's key",
       cause_of::Expression{division, s1},
       "85 columns.RATIO.derivation {\"companion\":{\"keys\":[{\"USUBJID\":\"S1\"}]},"
       "\"expr\":\"AVAL / BASE\"}"},
      {"a condition failure names its source row", cause_of::Condition{division, 7},
       "85 columns.RATIO.derivation {\"companion\":{\"row\":7},\"expr\":\"AVAL / BASE\"}"},
      {"an unmatched required lookup",
       cause_of::Unmatched{"columns.BASE.derivation", "LB", "intermediate(LB)", {}, s1},
       "21 columns.BASE.derivation {\"companion\":{\"keys\":[{\"USUBJID\":\"S1\"}]},"
       "\"dataset\":\"LB\",\"intermediate\":\"intermediate(LB)\"}"},
      {"several values for one key",
       cause_of::MultipleValues{"LB.AVAL", "columns.X.derivation", s1, 3},
       "20 columns.X.derivation {\"companion\":{\"keys\":[{\"USUBJID\":\"S1\"}]},"
       "\"identifier\":\"LB.AVAL\",\"value_count\":3}"},
      {"a reducer given a bool",
       cause_of::ReductionInput{"columns.M.derivation", "MEAN(FLAG)", "FLAG", 4, ValueKind::Bool},
       "24 columns.M.derivation {\"actual\":\"bool\",\"expected\":\"numeric\","
       "\"expression\":\"MEAN(FLAG)\",\"reducer\":\"MEAN\",\"source\":\"FLAG\"}"},
      {"a baseline tie names the group it happened in",
       cause_of::BaselineAmbiguity{"columns.BL",
                                   "BL",
                                   {{"USUBJID", OwnedCell{std::string("S1")}},
                                    {"PARAMCD", OwnedCell{std::string("HGB")}}},
                                   OwnedCell{CalendarDate{2021, 2, 4}},
                                   2},
       "23 columns.BL {\"column\":\"BL\",\"companion\":{\"keys\":[{\"PARAMCD\":\"HGB\","
       "\"USUBJID\":\"S1\"}]},\"date\":\"2021-02-04\",\"match_count\":2,"
       "\"operation\":\"baseline_flag\"}"},
      {"a stop has no report form", cause_of::Stopped{}, "refused"},
      {"nor has an internal failure", cause_of::Internal{}, "refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(explain_execution_failure(c.cause), c.expected) << c.name;
}

// A specification whose text column cannot become the int it declares: the
// run fails on its first row, and the report names the value and the row.
TEST(ExecutionRunFailure, ARealRunReportsTheRowItFailedOn) {
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, SEQ]\n"
      "input:\n  LB: {path: lb.csv}\nbase: LB\n"
      "columns:\n"
      "  - {name: USUBJID, derivation: LB.USUBJID}\n"
      "  - {name: SEQ, type: int, derivation: LB.LBSEQ}\n"
      "  - {name: CODE, type: int, derivation: LB.CODE}\n";
  // Cells are given column by column: the first record is S1, 1, "12" and the second S2, 2, "HGB".
  // Only "HGB" cannot become an int, so the expected key is S2's.
  const std::vector<testing::InputRows> inputs = {testing::InputRows{
      "LB",
      {{"USUBJID", ColumnType::Str}, {"LBSEQ", ColumnType::Int}, {"CODE", ColumnType::Str}},
      {{OwnedCell{std::string("S1")}, OwnedCell{std::string("S2")}},
       {OwnedCell{std::int64_t{1}}, OwnedCell{std::int64_t{2}}},
       {OwnedCell{std::string("12")}, OwnedCell{std::string("HGB")}}}}};
  auto plan = testing::engine_plan_of_text(yaml, inputs);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  ExecutionResult result = testing::execute_engine_plan(*plan, inputs);
  // Fatal, because error() below may be read only when the outcome holds no value.
  ASSERT_FALSE(result.outcome.has_value());
  // Same order as the specification's keys, so that "S2" pairs with USUBJID and 2 with SEQ.
  const std::vector<std::string> key_names = {"USUBJID", "SEQ"};
  const RunFinish finish = run_finish_of_execution(result, key_names);
  ASSERT_TRUE(std::holds_alternative<RunFailure>(finish));
  const std::string explained =
      explain_execution_failure(result.outcome.error().failure(), key_names);
  // Looks for fragments, so other members of the context may change without failing the test.
  EXPECT_NE(explained.find("\"companion\":{\"keys\":[{\"SEQ\":2,\"USUBJID\":\"S2\"}]}"),
            std::string::npos)
      << explained;
  EXPECT_NE(explained.find("\"from\":\"str\""), std::string::npos) << explained;
  EXPECT_NE(explained.find("\"value\":\"HGB\""), std::string::npos) << explained;
}

TEST(ExecutionRunFailure, RefusalsAndLimitsKeepTheirVariants) {
  // None of the causes below carries a row key, so there are no cells to name.
  const std::vector<std::string> no_keys;
  EXPECT_EQ(
      run_failure_of_execution(ExecutionError(cause_of::PartitionRefused{"columns.R"}), no_keys)
          .variant,
      32);
  const RunFailure limit = run_failure_of_execution(
      ExecutionError(cause_of::Limit{LimitResource::OutputRows, 10, 11}), no_keys);
  EXPECT_EQ(limit.variant, 17);
  // std::get throws if the payload holds another alternative, which fails the test. The resource
  // is compared as a plain number, 4 for OutputRows, and actual is the 11 that passed the limit of
  // 10.
  const auto& record = std::get<run_failure_payload::Limit>(limit.payload);
  EXPECT_EQ(record.resource, 4);
  EXPECT_EQ(record.actual, 11u);
  CheckResult failed;
  failed.id = "keys";
  failed.failure_count = 1;
  const RunFailure keys =
      run_failure_of_execution(ExecutionError(cause_of::OutputKeys{CheckResults{failed}}), no_keys);
  EXPECT_EQ(keys.variant, 28);
  // Fatal, since the next line dereferences the optional.
  ASSERT_TRUE(keys.check_results.has_value());
  EXPECT_EQ(keys.check_results->size(), 1u);
}

}  // namespace
}  // namespace quelt
