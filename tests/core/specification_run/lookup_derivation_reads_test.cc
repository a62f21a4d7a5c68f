#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/specification_execution.h"

namespace quelt {
namespace {

using testing::InputRows;

// The dosing inputs with SC, the subjects' weights keyed by USUBJID: S3's
// and S1's, in that order; S2 has none.
std::vector<InputRows> weighed_reads_inputs() {
  std::vector<InputRows> inputs = testing::dosing_inputs();
  inputs.push_back(InputRows{"SC",
                             {{"WT", ColumnType::Int}, {"USUBJID", ColumnType::Str}},
                             {{OwnedCell(std::int64_t{80}), OwnedCell(std::int64_t{60})},
                              {OwnedCell(std::string("S3")), OwnedCell(std::string("S1"))}}});
  return inputs;
}

// A subject-level dataset whose FIRSTDOSE lookup keeps each subject's
// earliest real dose of EX and derives X by `derivation` (YAML), beside
// LASTDOSE (the latest dose of any size) and WEIGHT (SC's record of a
// positive weight), both keyed by USUBJID. After its filter FIRSTDOSE
// keeps S1's EXSEQ 3 (dose 10), S2's EXSEQ 1 (dose 5) and nothing of S3's.
std::string lookup_reads_spec(std::string_view derivation, std::string_view columns = "") {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
         "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
         "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\n  SC: {path: sc.csv, key: [USUBJID]}\n"
         "base: DM\n"
         "intermediates:\n"
         "  - id: LASTDOSE\n    dataset: EX\n    key: [USUBJID]\n"
         "    order_by: [EX.EXSTDTC]\n    keep: last\n"
         "  - id: WEIGHT\n    dataset: SC\n    key: [USUBJID]\n    filter: \"SC.WT > 0\"\n"
         "  - id: FIRSTDOSE\n    dataset: EX\n    key: [USUBJID]\n"
         "    filter: \"EX.EXDOSE > 0\"\n    order_by: [EX.EXSTDTC]\n    keep: first\n"
         "    derivations:\n      X: {type: int, derivation: " +
         std::string(derivation) +
         "}\n"
         "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
         "  - {name: X, type: int, derivation: FIRSTDOSE.X}\n" +
         std::string(columns);
}

// A lookup's derivation reads the record another lookup selects for each
// donor record, matched on the donor record's USUBJID: S1's latest dose is
// EXSEQ 2 (2020-01-05), two records after its first real one, EXSEQ 3;
// S2's only dose is both; a case's condition reads it as a formula does.
// S3 has no first dose to derive from, its miss
// counted under the column's read. A miss of the lookup read inside the
// derivation leaves the derived field missing (S2 has no weight), counted
// once under the derivation's own absent handler. The
// rows may read the other lookup too, matched to their own record. Every
// run reads alike whole, in chunks and with the inputs' columns reversed.
TEST(LookupDerivationReads, ADerivationReadsTheRecordAnotherLookupSelectsForTheDonor) {
  struct Case {
    const char* shows;
    std::string yaml;
    std::string expected;
  };
  const Case cases[] = {
      {"the other lookup's field beside the donor's",
       lookup_reads_spec("\"LASTDOSE.EXSEQ - EX.EXSEQ\""),
       "USUBJID X\nS1 -1\nS2 0\nS3 .\nhandler columns.X.derivation.absent 1\nfindings 0\n"},
      {"the other lookup's field alone, the rows reading it as well",
       lookup_reads_spec("\"LASTDOSE.EXDOSE + 1\"",
                         "  - {name: LAST, type: int, derivation: LASTDOSE.EXSEQ}\n"),
       "USUBJID X LAST\nS1 11 2\nS2 6 1\nS3 . 1\nhandler columns.X.derivation.absent 1\n"
       "findings 0\n"},
      {"a case whose condition reads the other lookup",
       lookup_reads_spec("{case: [{when: \"LASTDOSE.EXSEQ < EX.EXSEQ\", then: \"1\"}, "
                         "{otherwise: \"0\"}]}"),
       "USUBJID X\nS1 1\nS2 0\nS3 .\nhandler columns.X.derivation.absent 1\nfindings 0\n"},
      {"a lookup of another input, which misses S2",
       lookup_reads_spec("\"EX.EXDOSE * WEIGHT.WT\""),
       "USUBJID X\nS1 600\nS2 .\nS3 .\nhandler columns.X.derivation.absent 1\n"
       "handler intermediates.FIRSTDOSE.derivations.X.absent 1\nfindings 0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, weighed_reads_inputs()), c.expected)
        << c.shows;
  }
}

// OTHER, a lookup of DM keyed by the row's AGE or by USUBJID and read by
// FIRSTDOSE's derivation, shaped by `other`.
std::string other_lookup_spec(std::string_view other) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
         "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
         "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
         "intermediates:\n  - id: OTHER\n    dataset: DM\n" +
         std::string(other) +
         "  - id: FIRSTDOSE\n    dataset: EX\n    key: [USUBJID]\n"
         "    filter: \"EX.EXDOSE > 0\"\n    order_by: [EX.EXSTDTC]\n    keep: first\n"
         "    derivations:\n      X: {type: int, derivation: OTHER.AGE}\n"
         "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
         "  - {name: AGE, type: int, derivation: DM.AGE}\n"
         "  - {name: X, type: int, derivation: FIRSTDOSE.X}\n";
}

// OTHER's key matches DM's USUBJID to the row's SUBJ, which FIRSTDOSE
// derives over its donor record before X reads OTHER: each first dose's
// subject finds its own age (S1 34, S2 51); S3 has no first dose.
TEST(LookupDerivationReads, TheOtherLookupsKeyReadsAnEarlierDerivation) {
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
      "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
      "intermediates:\n  - id: OTHER\n    dataset: DM\n    key: {USUBJID: SUBJ}\n"
      "    filter: \"DM.AGE > 0\"\n"
      "  - id: FIRSTDOSE\n    dataset: EX\n    key: [USUBJID]\n"
      "    filter: \"EX.EXDOSE > 0\"\n    order_by: [EX.EXSTDTC]\n    keep: first\n"
      "    derivations:\n      SUBJ: {type: str, derivation: EX.USUBJID}\n"
      "      X: {type: int, derivation: OTHER.AGE}\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: SUBJ, derivation: DM.USUBJID}\n"
      "  - {name: X, type: int, derivation: FIRSTDOSE.X}\n";
  EXPECT_EQ(testing::run_specification_every_way(yaml, testing::dosing_inputs()),
            "USUBJID SUBJ X\nS1 S1 34\nS2 S2 51\nS3 S3 .\n"
            "handler columns.X.derivation.absent 1\nfindings 0\n");
}

// OTHER's filter may read the donor record as its current record: only
// ages above four times the first dose pass, which S2's (51 over 20) does
// and S1's (34 under 40) does not. The miss is counted under the
// derivation for each of S1's records widened with it: both doses of 10.
TEST(LookupDerivationReads, TheOtherLookupsFilterReadsTheDonorRecord) {
  EXPECT_EQ(testing::run_specification_every_way(
                other_lookup_spec("    key: [USUBJID]\n    filter: \"DM.AGE > EX.EXDOSE * 4\"\n"),
                testing::dosing_inputs()),
            "USUBJID AGE X\nS1 34 .\nS2 51 51\nS3 70 .\n"
            "handler columns.X.derivation.absent 1\n"
            "handler intermediates.FIRSTDOSE.derivations.X.absent 2\nfindings 0\n");
}

// A lookup whose key reads a value the donor record does not hold (the
// row's AGE, which EX lacks) cannot select a record for it: the read is
// reported at the derivation with the missing value. A lookup with
// derivations of its own is refused at its declaration when another
// lookup's derivations read it, rather than run without them.
TEST(LookupDerivationReads, AReadTheDonorRecordCannotSelectIsRefused) {
  EXPECT_EQ(testing::run_specification_every_way(
                other_lookup_spec("    key: [AGE]\n    filter: \"DM.AGE > 0\"\n"),
                testing::dosing_inputs()),
            "refused: analysis: Invalid([Lookup(LookupFinding(Diagnostic { code: "
            "IntermediateDerivationDependency, spec_paths: "
            "[\"intermediates.FIRSTDOSE.derivations.X.derivation.source\"], context: "
            "{\"identifier\": String(\"AGE\"), \"intermediate\": String(\"FIRSTDOSE\"), "
            "\"read\": String(\"OTHER\")}, source_span: None, operand_route: None }))])");
  EXPECT_EQ(testing::run_specification_every_way(
                other_lookup_spec("    key: [USUBJID]\n    filter: \"DM.AGE > 0\"\n"
                                  "    derivations:\n      A2: {type: int, derivation: \"DM.AGE * 2\"}\n"),
                testing::dosing_inputs()),
            "refused: lowering: Unsupported(\"lookup OTHER read by a lookup's derivations outside "
            "the plan: 4 (at intermediates.OTHER)\")");
}

}  // namespace
}  // namespace quelt
