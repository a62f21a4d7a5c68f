#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

OwnedCell relation_text(const char* value) { return std::string(value); }
OwnedCell relation_number(std::int64_t value) { return value; }

// Lab records of three subjects; the subject table knows S1 and S2 only.
std::vector<InputRows> lab_and_subjects() {
  const auto t = relation_text;
  const auto n = relation_number;
  return {
      InputRows{"LB",
                {{"USUBJID", ColumnType::Str}, {"LBSEQ", ColumnType::Int}, {"LBDY", ColumnType::Int}},
                {{t("S1"), t("S1"), t("S2"), t("S3")},
                 {n(1), n(2), n(1), n(1)},
                 {n(-3), n(8), n(2), n(5)}}},
      InputRows{"ADSL",
                {{"USUBJID", ColumnType::Str}, {"TRTA", ColumnType::Str}},
                {{t("S1"), t("S2")}, {t("DRUG"), t("PLACEBO")}}},
  };
}

// Lab rows keyed by USUBJID and LBSEQ whose TRTA column is derived as
// `trta`, after the declared `intermediates`, run whole and in chunks. A
// step that reads through a join of the driving records reaches beyond its
// partition, so every chunked run is refused at the first such step (TRTA)
// rather than run over part of the rows; a lookup of another input reads it
// whole in every chunk.
std::string run_lab_specification(std::string_view trta, std::string_view intermediates = "") {
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, LBSEQ]\ninput:\n"
      "  LB: {path: lb.csv, key: [USUBJID, LBSEQ]}\n"
      "  ADSL: {path: adsl.csv, key: [USUBJID]}\nbase: LB\n" +
      std::string(intermediates) +
      "columns:\n  - {name: USUBJID, derivation: LB.USUBJID}\n"
      "  - {name: LBSEQ, type: int, derivation: LB.LBSEQ}\n"
      "  - name: TRTA\n    derivation: " +
      std::string(trta) + "\n";
  return testing::run_specification_every_way(yaml, lab_and_subjects());
}

// Matched rows take the subject's TRTA; S3, unknown to ADSL, takes the
// declared absent value or missing, counted under the read's absent
// handler; a required match fails the run at S3's row.
TEST(EngineRelationReads, AnImplicitJoinAnswersUnmatchedRowsAsDeclared) {
  EXPECT_EQ(run_lab_specification("{source: {variable: ADSL.TRTA, absent: NONE}}"),
            "USUBJID LBSEQ TRTA\nS1 1 DRUG\nS1 2 DRUG\nS2 1 PLACEBO\nS3 1 NONE\n"
            "handler columns.TRTA.derivation.source.absent 1\nfindings 0\n"
            "chunks refused at TRTA\n");
  EXPECT_EQ(run_lab_specification("ADSL.TRTA"),
            "USUBJID LBSEQ TRTA\nS1 1 DRUG\nS1 2 DRUG\nS2 1 PLACEBO\nS3 1 .\n"
            "handler columns.TRTA.derivation.source.absent 1\nfindings 0\n"
            "chunks refused at TRTA\n");
  EXPECT_EQ(run_lab_specification("{source: {variable: ADSL.TRTA, require_match: true}}"),
            "failed: columns.TRTA.derivation: lookup intermediate(ADSL) finds no record in ADSL, and "
            "require_match is true at [S3,1]\nfindings 0\n"
            "chunks refused at TRTA\n");
}

// S1 has three EX records: an implicit join of EX keyed by USUBJID answers
// the record its selection keeps, the earliest or the latest start, and
// that choice is the answer the declaration asked for, counted under no
// handler. Without a selection the three records fail the run.
TEST(EngineRelationReads, AnImplicitJoinKeepsTheSelectedRecordOfSeveral) {
  const auto dosing_join = [](std::string_view start) {
    return "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
           "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
           "  EX: {path: ex.csv, key: [USUBJID]}\nbase: DM\n"
           "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
           "  - name: START\n    derivation: " +
           std::string(start) + "\n";
  };
  struct Case {
    const char* shows;
    const char* start;
    const char* expected;
  };
  const Case cases[] = {
      {"keep first",
       "{source: {variable: EX.EXSTDTC, order_by: [EX.EXSTDTC], keep: first}}",
       "USUBJID START\nS1 2020-01-01\nS2 2020-02-02\nS3 2020-03-01\nfindings 0\n"
       "chunks refused at START\n"},
      {"keep last",
       "{source: {variable: EX.EXSTDTC, order_by: [EX.EXSTDTC], keep: last}}",
       "USUBJID START\nS1 2020-01-05\nS2 2020-02-02\nS3 2020-03-01\nfindings 0\n"
       "chunks refused at START\n"},
      {"no selection", "EX.EXSTDTC",
       "failed: columns.START.derivation: lookup intermediate(EX) finds 3 matching records in EX "
       "and has no rule to choose one at [S1]\nfindings 0\nchunks refused at START\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(dosing_join(c.start), testing::dosing_inputs()),
              c.expected)
        << c.shows;
  }
}

// A declared lookup of ADSL keyed by the row's USUBJID, with an absent
// value, read by the TRTA column: the named relation's form of the join
// above.
TEST(EngineRelationReads, ADeclaredLookupAnswersItsFieldOrItsAbsentValue) {
  EXPECT_EQ(run_lab_specification("SUBJECT.TRTA", "intermediates:\n  - id: SUBJECT\n"
                                                  "    dataset: ADSL\n    key: [USUBJID]\n"
                                                  "    absent: NONE\n"),
            "USUBJID LBSEQ TRTA\nS1 1 DRUG\nS1 2 DRUG\nS2 1 PLACEBO\nS3 1 NONE\n"
            "handler columns.TRTA.derivation.absent 1\nfindings 0\n");
}

}  // namespace
}  // namespace quelt::resolved
