#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/fake_run_ports.h"
#include "support/specification_execution.h"

namespace quelt {
namespace {

// A subject-level dataset whose FIRSTDOSE lookup keeps each subject's
// earliest real dose of EX, with `columns` after USUBJID. After the filter
// S1 keeps EXSEQ 3 (dose 10, 2020-01-03), S2 EXSEQ 1 (dose 5) and S3 has
// no record.
std::string first_dose_spec(std::string_view lookup_extra, std::string_view columns) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
         "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
         "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
         "intermediates:\n  - id: FIRSTDOSE\n    dataset: EX\n    key: [USUBJID]\n"
         "    filter: \"EX.EXDOSE > 0\"\n    order_by: [EX.EXSTDTC]\n    keep: first\n" +
         std::string(lookup_extra) + "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n" +
         std::string(columns);
}

// A formula reads the lookup's fields as a plain read does: the matched
// record's values, missing (or the lookup's absent value) where nothing
// matched, and each read of a missed record is counted under the formula's
// own absent handler. Every run reads alike whole and in chunks.
TEST(LookupExpressions, AFormulaReadsTheMatchedRecordAndCountsItsMisses) {
  struct Case {
    const char* shows;
    std::string yaml;
    std::string expected;
  };
  const Case cases[] = {
      {"one field",
       first_dose_spec("", "  - {name: X, type: int, derivation: \"FIRSTDOSE.EXDOSE * 2\"}\n"),
       "USUBJID X\nS1 20\nS2 10\nS3 .\nhandler columns.X.derivation.absent 1\nfindings 0\n"},
      {"two fields, each read counted",
       first_dose_spec(
           "",
           "  - {name: X, type: int, derivation: \"FIRSTDOSE.EXDOSE * 2 + FIRSTDOSE.EXSEQ\"}\n"),
       "USUBJID X\nS1 23\nS2 11\nS3 .\nhandler columns.X.derivation.absent 2\nfindings 0\n"},
      {"a field and the driving record's",
       first_dose_spec("", "  - {name: X, type: int, derivation: \"FIRSTDOSE.EXDOSE + DM.AGE\"}\n"),
       "USUBJID X\nS1 44\nS2 56\nS3 .\nhandler columns.X.derivation.absent 1\nfindings 0\n"},
      {"a derived field of the record",
       first_dose_spec(
           "    derivations:\n      DOSE2: {type: int, derivation: \"EX.EXDOSE * 2\"}\n",
           "  - {name: X, type: int, derivation: \"FIRSTDOSE.DOSE2 + 1\"}\n"),
       "USUBJID X\nS1 21\nS2 11\nS3 .\nhandler columns.X.derivation.absent 1\nfindings 0\n"},
      {"the lookup's absent value",
       first_dose_spec("    absent: 0\n",
                       "  - {name: X, type: int, derivation: \"FIRSTDOSE.EXDOSE * 2\"}\n"),
       "USUBJID X\nS1 20\nS2 10\nS3 0\nhandler columns.X.derivation.absent 1\nfindings 0\n"},
      {"two columns, each its own handler",
       first_dose_spec("",
                       "  - {name: X, type: int, derivation: \"FIRSTDOSE.EXDOSE * 2\"}\n"
                       "  - {name: Y, type: int, derivation: \"FIRSTDOSE.EXSEQ - 1\"}\n"),
       "USUBJID X Y\nS1 20 2\nS2 10 0\nS3 . .\nhandler columns.X.derivation.absent 1\n"
       "handler columns.Y.derivation.absent 1\nfindings 0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, testing::dosing_inputs()), c.expected)
        << c.shows;
  }
}

// A lookup that must match fails the run at S3 when a formula reads it, as
// it does for a plain read.
TEST(LookupExpressions, AFormulaOfALookupThatMustMatchFailsAtTheMiss) {
  EXPECT_EQ(testing::run_specification_every_way(
                first_dose_spec("    require_match: true\n",
                                "  - {name: X, type: int, derivation: \"FIRSTDOSE.EXDOSE * 2\"}\n"),
                testing::dosing_inputs()),
            "failed: intermediates.FIRSTDOSE: lookup FIRSTDOSE finds no record in EX, and "
            "require_match is true at [S3]\nfindings 0\n");
}

// A case reads the lookup in its conditions and its branches. S1's dose
// takes the first branch, a formula of the lookup; S2's the second, a plain
// read; S3, whose conditions are unknown, the otherwise formula, counted
// under that formula's own path. A condition reads the record only to
// decide: S3's miss in the two conditions counts nothing.
TEST(LookupExpressions, ACaseReadsTheLookupInConditionsAndBranches) {
  const std::string column =
      "  - name: X\n    type: int\n    derivation:\n      case:\n"
      "        - {when: \"FIRSTDOSE.EXDOSE >= 10\", then: \"FIRSTDOSE.EXSEQ * 100\"}\n"
      "        - {when: \"FIRSTDOSE.EXDOSE > 0\", then: FIRSTDOSE.EXSEQ}\n"
      "        - {otherwise: \"FIRSTDOSE.EXDOSE + 1\"}\n";
  EXPECT_EQ(
      testing::run_specification_every_way(first_dose_spec("", column), testing::dosing_inputs()),
      "USUBJID X\nS1 300\nS2 1\nS3 .\n"
      "handler columns.X.derivation.case[2].otherwise.absent 1\nfindings 0\n");
}

// A flag's condition reads the lookup the same way: S3's miss leaves the
// truth unknown, which gives the flag's missing value and counts its own
// missing handler, and nothing under the lookup.
TEST(LookupExpressions, AFlagConditionCountsNoLookupOutcome) {
  const std::string column =
      "  - name: X\n    type: str\n"
      "    derivation: {flag: {condition: \"FIRSTDOSE.EXDOSE >= 10\", true_value: Y, "
      "false_value: N, missing: U}}\n";
  EXPECT_EQ(
      testing::run_specification_every_way(first_dose_spec("", column), testing::dosing_inputs()),
      "USUBJID X\nS1 Y\nS2 N\nS3 U\nhandler columns.X.derivation.flag.missing 1\nfindings 0\n");
}

// A project function's argument reads the lookup's field: the call is made
// with the matched record's value; S3's miss, counted under the call's own
// absent handler, leaves the argument missing and the call unmade.
TEST(LookupExpressions, AProjectFunctionArgumentReadsTheLookup) {
  FunctionParameter value;
  value.name.text = "value";
  value.required = true;
  value.type = ValueKind::Int;
  FunctionDefinition half;
  half.name.text = "half";
  half.parameters = {value};
  half.returns = ColumnType::Float;
  const std::vector<FunctionDefinition> functions = {half};
  const std::string yaml = first_dose_spec(
      "",
      "  - name: X\n    type: float\n"
      "    derivation: {function: {name: half, args: {value: FIRSTDOSE.EXDOSE}}}\n");
  const std::vector<testing::InputRows> inputs = testing::dosing_inputs();
  auto plan = testing::engine_plan_of_text(yaml, inputs, std::nullopt, nullptr, functions);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  testing::FakeFunctions host;
  host.declared = {
      testing::declared_signature("half", {{"value", ValueKind::Int}}, ColumnType::Float)};
  host.body = [](const ArgumentMap& arguments) -> std::expected<OwnedCell, std::string> {
    return OwnedCell{static_cast<double>(std::get<std::int64_t>(arguments.at(0).second)) / 2};
  };
  testing::ExecutionSetup setup;
  setup.functions = host.port();
  const ExecutionResult result = testing::execute_engine_plan(*plan, inputs, setup);
  EXPECT_EQ(testing::execution_result_text(*plan, result),
            "USUBJID X\nS1 5.0\nS2 2.5\nS3 .\n"
            "handler columns.X.derivation.absent 1\nfindings 0\n");
  EXPECT_EQ(host.calls, 2);
}

// Subjects and their vital signs, one record per subject on the declared
// key: S1 and S2 have one, S3 none.
std::vector<testing::InputRows> vital_sign_inputs() {
  const auto t = [](const char* value) { return OwnedCell(std::string(value)); };
  const auto n = [](std::int64_t value) { return OwnedCell(value); };
  return {
      testing::InputRows{"DM",
                         {{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}},
                         {{t("S1"), t("S2"), t("S3")}, {n(34), n(51), n(70)}}},
      testing::InputRows{
          "VS",
          {{"USUBJID", ColumnType::Str}, {"HEIGHT", ColumnType::Int}, {"WEIGHT", ColumnType::Int}},
          {{t("S2"), t("S1")}, {n(170), n(182)}, {n(60), n(80)}}}};
}

// A formula reads another input's fields through the input's key, matched
// to the row's columns of the same names, as a flag does: VS holds S2
// before S1, and S3 not at all, whose reads are missing, each counted under
// the formula's absent handler. A read through an implicit join keeps the
// run whole.
TEST(LookupExpressions, AFormulaReadsAnotherInputThroughItsKey) {
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n  VS: {path: vs.csv, key: [USUBJID]}\n"
      "base: DM\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: X, type: int, derivation: \"VS.HEIGHT * 1000 + VS.WEIGHT - DM.AGE\"}\n";
  EXPECT_EQ(
      testing::run_specification_every_way(yaml, vital_sign_inputs()),
      "USUBJID X\nS1 182046\nS2 170009\nS3 .\nhandler columns.X.derivation.absent 2\nfindings 0\n"
      "chunks refused at X\n");
}

// An input that declares require_match fails the run at S3, whom it does
// not hold, whichever derivation reads it through its key.
TEST(LookupExpressions, AnInputThatMustMatchFailsEveryReadThroughItsKey) {
  struct Case {
    const char* shows;
    const char* column;
    const char* expected;
  };
  const Case cases[] = {
      {"a formula", "{name: X, type: int, derivation: \"VS.HEIGHT + 1\"}",
       "failed: VS.HEIGHT: lookup intermediate(VS) finds no record in VS, and require_match is "
       "true at [S3]\nfindings 0\nchunks refused at X\n"},
      {"a source read", "{name: X, type: int, derivation: {source: VS.WEIGHT}}",
       "failed: columns.X.derivation: lookup intermediate(VS) finds no record in VS, and "
       "require_match is true at [S3]\nfindings 0\nchunks refused at X\n"},
      {"a flag", "{name: X, derivation: {flag: \"VS.WEIGHT > 1\"}}",
       "failed: VS.WEIGHT: lookup intermediate(VS) finds no record in VS, and require_match is "
       "true at [S3]\nfindings 0\nchunks refused at X\n"},
  };
  for (const Case& c : cases) {
    const std::string yaml =
        "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
        "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
        "  VS: {path: vs.csv, key: [USUBJID], require_match: true}\nbase: DM\n"
        "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n  - " +
        std::string(c.column) + "\n";
    EXPECT_EQ(testing::run_specification_every_way(yaml, vital_sign_inputs()), c.expected)
        << c.shows;
  }
}

// Rows declared by templates read another input's field through its key as
// rows without templates do, whichever template built the row: a column's
// source read, a plain read and a formula. S3, whom VS does not hold, reads
// missing, each read counted under the read's absent handler. A read through an
// implicit join keeps the run whole.
TEST(LookupExpressions, DeclaredRowsReadAnotherInputThroughItsKey) {
  struct Case {
    const char* shows;
    const char* column;
    const char* expected;
  };
  const Case cases[] = {
      {"a source read", "{name: X, type: int, derivation: {source: VS.WEIGHT}}",
       "USUBJID X\nS1 80\nS2 60\nS3 .\nhandler columns.X.derivation.source.absent 1\n"
       "findings 0\nchunks refused at X\n"},
      {"a plain read", "{name: X, type: int, derivation: VS.WEIGHT}",
       "USUBJID X\nS1 80\nS2 60\nS3 .\nhandler columns.X.derivation.source.absent 1\n"
       "findings 0\nchunks refused at X\n"},
      {"a formula", "{name: X, type: int, derivation: \"VS.HEIGHT * 1000 + VS.WEIGHT\"}",
       "USUBJID X\nS1 182080\nS2 170060\nS3 .\nhandler columns.X.derivation.absent 2\n"
       "findings 0\nchunks refused at X\n"},
  };
  const std::string head =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n  VS: {path: vs.csv, key: [USUBJID]}\n"
      "base: DM\n";
  const std::string templates =
      "rows:\n  - {id: younger, dataset: DM, filter: \"DM.AGE < 60\"}\n"
      "  - {id: older, dataset: DM, filter: \"DM.AGE >= 60\"}\n";
  for (const Case& c : cases) {
    const std::string columns = "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n  - " +
                                std::string(c.column) + "\n";
    EXPECT_EQ(testing::run_specification_every_way(head + templates + columns, vital_sign_inputs()),
              c.expected)
        << c.shows << " with declared rows";
    EXPECT_EQ(testing::run_specification_every_way(head + columns, vital_sign_inputs()), c.expected)
        << c.shows << " without declared rows";
  }
}

}  // namespace
}  // namespace quelt
