#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

OwnedCell read_text(const char* value) { return std::string(value); }
OwnedCell read_integer(std::int64_t value) { return value; }

// Lab rows of three subjects, and the demographics of S1 and S2 with their
// columns in another order than the lab's: DM's SEX sits where LB keeps
// LBTESTCD, DM's AGE where LB keeps LBSEQ. A read of DM that took the lab
// record's field at the same position would answer plausible values: S3,
// unknown to DM, has LBTESTCD F and an LBSEQ of 90.
std::vector<InputRows> lab_and_demographics() {
  const auto t = read_text;
  const auto n = read_integer;
  return {
      InputRows{"LB",
                {{"USUBJID", ColumnType::Str},
                 {"LBTESTCD", ColumnType::Str},
                 {"LBSEQ", ColumnType::Int},
                 {"LBSTRESN", ColumnType::Float}},
                {{t("S1"), t("S1"), t("S2"), t("S3")},
                 {t("BUN"), t("ALT"), t("BUN"), t("F")},
                 {n(1), n(70), n(2), n(90)},
                 {OwnedCell(50.0), OwnedCell(48.0), OwnedCell(12.0), OwnedCell(60.0)}}},
      InputRows{"DM",
                {{"USUBJID", ColumnType::Str}, {"SEX", ColumnType::Str}, {"AGE", ColumnType::Int}},
                {{t("S1"), t("S2")}, {t("M"), t("F")}, {n(40), n(71)}}},
  };
}

// Lab rows keyed by subject and sequence with the column `column` after the
// keys; with `lookup`, SUBJ is a named lookup of the subject's demographics.
std::string lab_spec(std::string_view column, bool lookup) {
  const std::string subject =
      "intermediates:\n  - id: SUBJ\n    dataset: DM\n    key: [USUBJID]\n"
      "    order_by: [DM.AGE]\n    keep: first\n";
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, LBSEQ]\n"
         "input:\n  LB: {path: lb.csv, key: [USUBJID, LBSEQ]}\n"
         "  DM: {path: dm.csv, key: [USUBJID]}\nbase: LB\n" +
         (lookup ? subject : std::string()) +
         "columns:\n  - {name: USUBJID, derivation: LB.USUBJID}\n"
         "  - {name: LBSEQ, derivation: LB.LBSEQ}\n" +
         std::string(column);
}

std::string flag_column(std::string_view condition) {
  return "  - name: X\n    derivation:\n      flag: {condition: \"" + std::string(condition) +
         "\", true_value: Y, false_value: N, missing: U}\n";
}

std::string case_column(std::string_view condition) {
  return "  - name: X\n    derivation:\n      case:\n        - {when: \"" + std::string(condition) +
         "\", then: \"'Y'\"}\n        - {otherwise: \"'N'\"}\n";
}

// An implicit join reaches past a chunk of the driving records, so a run in
// chunks of a column reading DM is refused at it; the lookup SUBJ reads DM
// whole in every chunk.
std::string chunks_refused(std::string_view column) {
  return column.find("DM.") != std::string_view::npos ? "chunks refused at X\n" : "";
}

// A flag's condition or a case's `when` that reads another input through
// its implicit join (DM) or a named lookup (SUBJ) reads that record's
// column, never the lab record's at the same position: S1 is 40 and male,
// S2 71 and female, and S3, whom DM does not know, reads missing. A
// condition reads the record to decide: S3's miss counts no outcome of the
// lookup.
TEST(PredicateReads, AConditionReadsAnotherRecordByItsOwnColumns) {
  struct Case {
    std::string column;
    const char* values;  // X of S1/1, S1/70, S2/2, S3/90
    const char* handlers;
  };
  const Case cases[] = {
      {flag_column("DM.AGE >= 65"), "N N Y U", "handler columns.X.derivation.flag.missing 1\n"},
      {case_column("DM.SEX = 'F'"), "N N Y N", ""},
      {flag_column("DM.AGE IS NOT NULL"), "Y Y Y N", ""},
      {flag_column("SUBJ.AGE >= 65"), "N N Y U", "handler columns.X.derivation.flag.missing 1\n"},
      {case_column("SUBJ.SEX = 'F'"), "N N Y N", ""},
      {case_column("SUBJ.AGE IS NOT NULL AND DM.SEX = 'M'"), "Y Y N N", ""},
  };
  for (const Case& c : cases) {
    const std::string values = c.values;
    const std::string expected = "USUBJID LBSEQ X\nS1 1 " + values.substr(0, 1) + "\nS1 70 " +
                                 values.substr(2, 1) + "\nS2 2 " + values.substr(4, 1) +
                                 "\nS3 90 " + values.substr(6, 1) + "\n" + c.handlers +
                                 "findings 0\n" + chunks_refused(c.column);
    EXPECT_EQ(testing::run_specification_every_way(
                  lab_spec(c.column, c.column.find("SUBJ") != std::string::npos),
                  lab_and_demographics()),
              expected)
        << c.column;
  }
}

// A root filter reads the base record by its columns' names, whatever the
// order of its terms: the lab rows other than BUN with a result over 45.
TEST(PredicateReads, ARootFilterReadsEachNameItsOwnColumn) {
  const auto spec = [](std::string_view filter) {
    return "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, LBSEQ]\n"
           "input:\n  LB: {path: lb.csv, key: [USUBJID, LBSEQ]}\nbase: LB\n"
           "filter: \"" + std::string(filter) + "\"\n"
           "columns:\n  - {name: USUBJID, derivation: LB.USUBJID}\n"
           "  - {name: LBSEQ, derivation: LB.LBSEQ}\n";
  };
  const std::vector<InputRows> lab = {lab_and_demographics().front()};
  for (const char* filter : {"LB.LBTESTCD <> 'BUN' AND LB.LBSTRESN > 45",
                             "LB.LBSTRESN > 45 AND LB.LBTESTCD <> 'BUN'"}) {
    EXPECT_EQ(testing::run_specification_every_way(spec(filter), lab),
              "USUBJID LBSEQ\nS1 70\nS3 90\nfindings 0\n")
        << filter;
  }
}

}  // namespace
}  // namespace quelt::resolved
