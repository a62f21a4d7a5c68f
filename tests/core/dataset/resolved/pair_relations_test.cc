#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/frame_view.h"
#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

// A subject-level dataset over the pair DOSED, DM joined to EX on USUBJID
// (with `pair` added to its declaration), exposing the subject, the dose
// date and LOAD, a derivation over both sides; the lookup LASTDOSE keeps
// each subject's latest joined record, which the columns read.
std::string pair_spec(std::string_view pair = "") {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
         "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
         "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
         "intermediates:\n"
         "  - id: DOSED\n    dataset: DM\n    inner_join: EX\n    key: [USUBJID]\n" +
         std::string(pair) +
         "    derivations:\n"
         "      USUBJID: {type: str, derivation: DM.USUBJID}\n"
         "      DOSEDTC: {type: str, derivation: EX.EXSTDTC}\n"
         "      LOAD: {type: int, derivation: \"EX.EXDOSE * DM.AGE\"}\n"
         "  - id: LASTDOSE\n    dataset: DOSED\n    key: [USUBJID]\n"
         "    order_by: [DOSED.DOSEDTC]\n    keep: last\n"
         "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
         "  - {name: DOSEDTC, derivation: LASTDOSE.DOSEDTC}\n"
         "  - {name: LOAD, derivation: LASTDOSE.LOAD}\n";
}

// The pair holds one record per subject and dose (S1 three, S2 and S3
// one each), LOAD = EXDOSE * AGE; the lookup keeps the latest by date. A
// filter over the joined records drops them before any lookup sees them:
// over one side it leaves S3 without a record, over both sides (dose * 5
// below the age) it keeps only S1's zero dose. Every chunk joins the pair
// over all of DM, so the chunked runs read as the whole run.
TEST(PairRelations, ALookupReadsThePairsJoinedRecords) {
  struct Case {
    const char* shows;
    std::string yaml;
    std::string expected;
  };
  const Case cases[] = {
      {"every joined record", pair_spec(),
       "USUBJID DOSEDTC LOAD\nS1 2020-01-05 340\nS2 2020-02-02 255\nS3 2020-03-01 0\n"
       "findings 0\n"},
      {"a filter over one side", pair_spec("    filter: \"EX.EXDOSE > 0\"\n"),
       "USUBJID DOSEDTC LOAD\nS1 2020-01-05 340\nS2 2020-02-02 255\nS3 . .\n"
       "handler columns.DOSEDTC.derivation.absent 1\n"
       "handler columns.LOAD.derivation.absent 1\nfindings 0\n"},
      {"a filter over both sides", pair_spec("    filter: \"EX.EXDOSE * 5 < DM.AGE\"\n"),
       "USUBJID DOSEDTC LOAD\nS1 2020-01-01 0\nS2 2020-02-02 255\nS3 2020-03-01 0\nfindings 0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, testing::dosing_inputs()), c.expected)
        << c.shows;
  }
}

// A pair's unique verifications judge its joined records, derived columns
// among them, before any row is built, and leave their result among the
// run's findings. LOAD repeats 0 (S1's zero dose and S3's) and 340 (S1's two
// doses of 10): two repeated groups of three, which fail the run as an error
// once its rows are built and are handed back as a warning, S1's first
// record of each group named; USUBJID with DOSEDTC repeats nothing.
TEST(PairRelations, AVerifiedPairChecksItsJoinedRecords) {
  const std::string rows =
      "USUBJID DOSEDTC LOAD\nS1 2020-01-05 340\nS2 2020-02-02 255\nS3 2020-03-01 0\nfindings 1\n";
  struct Case {
    const char* shows;
    const char* verification;
    std::string expected;
  };
  const Case cases[] = {
      {"no repeat", "[USUBJID, DOSEDTC]", rows},
      {"a repeated derived value", "[LOAD]",
       "failed: failure 20\nfindings 0\nfailing intermediates.DOSED.verifications[0].unique 2 of 3\n"},
      {"a warning", "{columns: [LOAD], severity: warning}",
       rows + "warning intermediates.DOSED.verifications[0].unique 2 of 3 [0] [340]\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(
                  pair_spec("    verifications:\n      - unique: " + std::string(c.verification) +
                            "\n"),
                  testing::dosing_inputs(), testing::execution_result_findings_text),
              c.expected)
        << c.shows;
  }
}

// A side may be an intermediate that reads an input's records whole, read
// as that input; a side over an intermediate that verifies its records
// would skip that verification, and the analysis refuses it.
TEST(PairRelations, ASideReadsAnIntermediateOverAWholeInput) {
  const auto spec = [](const std::string& doses) {
    return "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
           "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
           "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
           "intermediates:\n" + doses +
           "  - id: DOSED\n    dataset: DM\n    inner_join: DOSES\n    key: [USUBJID]\n"
           "    derivations:\n"
           "      USUBJID: {type: str, derivation: DM.USUBJID}\n"
           "      DOSEDTC: {type: str, derivation: DOSES.EXSTDTC}\n"
           "      LOAD: {type: int, derivation: \"DOSES.EXDOSE * DM.AGE\"}\n"
           "  - id: LASTDOSE\n    dataset: DOSED\n    key: [USUBJID]\n"
           "    order_by: [DOSED.DOSEDTC]\n    keep: last\n"
           "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
           "  - {name: DOSEDTC, derivation: LASTDOSE.DOSEDTC}\n"
           "  - {name: LOAD, derivation: LASTDOSE.LOAD}\n";
  };
  EXPECT_EQ(testing::run_specification_every_way(spec("  - {id: DOSES, dataset: EX}\n"),
                                                 testing::dosing_inputs()),
            "USUBJID DOSEDTC LOAD\nS1 2020-01-05 340\nS2 2020-02-02 255\nS3 2020-03-01 0\n"
            "findings 0\n");
  EXPECT_EQ(testing::run_specification_every_way(
                spec("  - {id: DOSES, dataset: EX, verifications: [{unique: [EXSEQ]}]}\n"),
                testing::dosing_inputs()),
            "refused: analysis: intermediates refused");
}

// The pair DOSED of DM joined to EX on `key`, deriving USUBJID, DOSEDTC
// and one derivation `extra` (a line of its own), read through LASTDOSE,
// each subject's latest joined record, by the column `read`.
std::string latest_dose_spec(std::string_view key, std::string_view extra, std::string_view read) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
         "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
         "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
         "intermediates:\n"
         "  - id: DOSED\n    dataset: DM\n    inner_join: EX\n    key: " +
         std::string(key) +
         "\n    derivations:\n"
         "      USUBJID: {type: str, derivation: DM.USUBJID}\n"
         "      DOSEDTC: {type: str, derivation: EX.EXSTDTC}\n" +
         std::string(extra) +
         "  - id: LASTDOSE\n    dataset: DOSED\n    key: [USUBJID]\n"
         "    order_by: [DOSED.DOSEDTC]\n    keep: last\n"
         "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
         "  - {name: " +
         std::string(read) + ", derivation: LASTDOSE." + std::string(read) + "}\n";
}

// A pair's key may match a right column to an expression over the left
// side, computed for each left record before the join: EXSEQ to AGE - 33
// finds S1's first dose (34 - 33 = 1) and nothing for S2 (18) or S3 (37).
// A key written as a plain left column sits beside it.
TEST(PairRelations, AKeyMatchesAnExpressionOverTheLeftSide) {
  const std::string yaml =
      latest_dose_spec("{USUBJID: DM.USUBJID, EXSEQ: \"DM.AGE - 33\"}", "", "DOSEDTC");
  EXPECT_EQ(testing::run_specification_every_way(yaml, testing::dosing_inputs()),
            "USUBJID DOSEDTC\nS1 2020-01-01\nS2 .\nS3 .\n"
            "handler columns.DOSEDTC.derivation.absent 2\nfindings 0\n");
}

// A pair derivation whose value does not convert to its declared type
// takes its declared substitute: a quarter of each dose is whole only for
// the zero doses (S1's first, S3's), so S1's two doses of 10 and S2's
// dose of 5 count the handler once each. The lookup keeps each subject's
// latest dose: S1's and S2's substitutes, S3's 0.
TEST(PairRelations, AValueThatDoesNotConvertTakesItsSubstitute) {
  const std::string yaml = latest_dose_spec(
      "[USUBJID]",
      "      QUARTER: {type: int, derivation: \"EX.EXDOSE / 4\", unconvertible: -1}\n", "QUARTER");
  EXPECT_EQ(testing::run_specification_every_way(yaml, testing::dosing_inputs()),
            "USUBJID QUARTER\nS1 -1\nS2 -1\nS3 0\n"
            "handler intermediates.DOSED.derivations.QUARTER.unconvertible 3\nfindings 0\n");
}

// Without a substitute, a pair derivation whose value does not convert to
// its declared type (a date text as an int) fails the run as a column's
// would: the pair's records hold no output key for the failure to name.
TEST(PairRelations, AValueThatDoesNotConvertFailsTheRun) {
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
      "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
      "intermediates:\n"
      "  - id: DOSED\n    dataset: DM\n    inner_join: EX\n    key: [USUBJID]\n"
      "    derivations:\n"
      "      USUBJID: {type: str, derivation: DM.USUBJID}\n"
      "      DAY: {type: int, derivation: EX.EXSTDTC}\n"
      "  - id: LASTDOSE\n    dataset: DOSED\n    key: [USUBJID]\n"
      "    order_by: [DOSED.DAY]\n    keep: last\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: DAY, derivation: LASTDOSE.DAY}\n";
  EXPECT_EQ(testing::run_specification_every_way(yaml, testing::dosing_inputs()),
            "failed: conversion at columns.DAY [?]\nfindings 0\n");
}

}  // namespace
}  // namespace quelt::resolved
