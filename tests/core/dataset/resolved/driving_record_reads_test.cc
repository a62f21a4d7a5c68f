#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

// A declared template's derivation may read the driving record by its
// dataset's name: DM.USUBJID is DM's field 0, which is no column of the row
// (SUBJID, the column it derives, is column 0 itself), so SUBJID depends on
// nothing and every column reads the subject's own values.
TEST(DrivingRecordReads, ATemplateReadsTheDrivingRecordByItsDatasetName) {
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: DM\nkeys: [SUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
      "  EX: {path: ex.csv, key: [USUBJID, EXSEQ]}\nbase: DM\n"
      "rows:\n  - id: subjects\n    derivations: {SUBJID: DM.USUBJID, AGE2: \"DM.AGE * 2\"}\n"
      "columns:\n  - {name: SUBJID, derivation: SUBJID}\n"
      "  - {name: AGE2, type: int, derivation: AGE2}\n"
      "  - {name: USUBJID, derivation: DM.USUBJID}\n";
  EXPECT_EQ(testing::run_specification_every_way(yaml, testing::dosing_inputs()),
            "SUBJID AGE2 USUBJID\nS1 68 S1\nS2 102 S2\nS3 140 S3\nfindings 0\n");
}

// Lab records, a reference table of units keyed by test code, and the
// subjects' ages.
std::vector<InputRows> joined_inputs() {
  const auto t = [](const char* value) { return OwnedCell(std::string(value)); };
  const auto n = [](std::int64_t value) { return OwnedCell(value); };
  return {
      InputRows{"LB",
                {{"LBSEQ", ColumnType::Int},
                 {"USUBJID", ColumnType::Str},
                 {"LBTESTCD", ColumnType::Str}},
                {{n(1), n(2), n(3)}, {t("S1"), t("S1"), t("S2")}, {t("HGB"), t("ALT"), t("XYZ")}}},
      InputRows{"REF",
                {{"UNIT", ColumnType::Str}, {"LBTESTCD", ColumnType::Str}},
                {{t("g/dL"), t("U/L")}, {t("HGB"), t("ALT")}}},
      InputRows{"DM",
                {{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}},
                {{t("S1"), t("S2")}, {n(30), n(60)}}},
  };
}

// A flag reading another input through its implicit join (DM.AGE, matched
// on the row's USUBJID) beside a declared lookup: the joined read is a
// read of DM's record, never one of the lookup that shares its number, so
// the flag answers each subject's age (S1 30, S2 60) and the lookup its
// units, S2's unknown test left absent.
TEST(DrivingRecordReads, AFlagReadsAJoinedFieldBesideALookup) {
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [LBSEQ]\n"
      "input:\n  LB: {path: lb.csv, key: [LBSEQ]}\n  REF: {path: ref.csv, key: [LBTESTCD]}\n"
      "  DM: {path: dm.csv, key: [USUBJID]}\nbase: LB\n"
      "intermediates:\n  - id: UNITS\n    dataset: REF\n    key: {LBTESTCD: LB.LBTESTCD}\n"
      "columns:\n  - {name: LBSEQ, derivation: LB.LBSEQ}\n"
      "  - {name: USUBJID, derivation: LB.USUBJID}\n"
      "  - {name: OLD, derivation: {flag: \"DM.AGE > 40\"}}\n"
      "  - {name: UNIT, derivation: UNITS.UNIT}\n";
  EXPECT_EQ(testing::run_specification_every_way(yaml, joined_inputs()),
            "LBSEQ USUBJID OLD UNIT\n1 S1 . g/dL\n2 S1 . U/L\n3 S2 Y .\n"
            "handler columns.UNIT.derivation.absent 1\nfindings 0\nchunks refused at keys\n");
}

// A template's filter reads a declared lookup's field matched to the
// driving record (UNITS, keyed on LB.LBTESTCD), alone or beside a column
// the template derived: HGB is g/dL, ALT U/L, and XYZ has no unit, so an
// equality on it is unknown and drops the record unless the derived
// column keeps it; the filter reads the record to decide and counts no
// outcome of the lookup. Runs in chunks read alike.
TEST(DrivingRecordReads, ATemplateFilterReadsALookupsField) {
  struct Case {
    const char* filter;
    const char* expected;
  };
  const Case cases[] = {
      {"UNITS.UNIT = 'U/L'", "LBSEQ USUBJID\n2 S1\n"},
      {"UNITS.UNIT = 'g/dL' OR LBSEQ = 3", "LBSEQ USUBJID\n1 S1\n3 S2\n"},
      {"LBSEQ = 1 AND UNITS.UNIT = 'g/dL'", "LBSEQ USUBJID\n1 S1\n"},
  };
  for (const Case& c : cases) {
    const std::string yaml =
        "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [LBSEQ]\n"
        "input:\n  LB: {path: lb.csv, key: [LBSEQ]}\n  REF: {path: ref.csv, key: [LBTESTCD]}\n"
        "  DM: {path: dm.csv, key: [USUBJID]}\nbase: LB\n"
        "intermediates:\n  - id: UNITS\n    dataset: REF\n    key: {LBTESTCD: LB.LBTESTCD}\n"
        "rows:\n  - id: labs\n    filter: \"" +
        std::string(c.filter) +
        "\"\n    derivations: {LBSEQ: LB.LBSEQ, USUBJID: LB.USUBJID}\n"
        "columns:\n  - {name: LBSEQ, type: int, derivation: LBSEQ}\n"
        "  - {name: USUBJID, derivation: USUBJID}\n";
    EXPECT_EQ(testing::run_specification_every_way(yaml, joined_inputs()),
              std::string(c.expected) + "findings 0\n")
        << c.filter;
  }
}

}  // namespace
}  // namespace quelt::resolved
