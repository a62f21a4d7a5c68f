#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/specification_execution.h"

namespace quelt {
namespace {

using testing::InputRows;

OwnedCell text(const char* value) { return OwnedCell(std::string(value)); }
OwnedCell whole(std::int64_t value) { return OwnedCell(value); }

// Four subjects, and the body measures of S3 and S1 keyed by USUBJID (S2
// and S4 have none; S1's height is missing).
std::vector<InputRows> measured_subjects() {
  return {
      InputRows{"DM",
                {{"USUBJID", ColumnType::Str}, {"AGE", ColumnType::Int}},
                {{text("S1"), text("S2"), text("S3"), text("S4")},
                 {whole(34), whole(51), whole(70), whole(45)}}},
      InputRows{"SC",
                {{"USUBJID", ColumnType::Str},
                 {"WT", ColumnType::Int},
                 {"HT", ColumnType::Int},
                 {"UNIT", ColumnType::Str}}, 
                {{text("S3"), text("S1")},
                 {whole(80), whole(60)},
                 {whole(170), OwnedCell(Missing{})},
                 {text("kg"), text("lb")}}},
  };
}

// Three columns read from one keyed input answer each row by its own
// record: in one template, and in two whose rows the first template's
// filter has cut, so that the second template's rows take the places the
// first one's dropped rows held. Rows without a record read missing values,
// each miss counted under its column.
TEST(SharedRowReads, ColumnsOfOneKeyedInputReadEachRowsOwnRecord) {
  const std::string head =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID, SEQ]\n"
      "input:\n  DM: {path: dm.csv}\n  SC: {path: sc.csv, key: [USUBJID]}\nbase: DM\n";
  const std::string columns =
      "columns:\n  - {name: USUBJID, type: str, derivation: DM.USUBJID}\n"
      "  - {name: SEQ, type: int, derivation: \"1\"}\n"
      "  - {name: WT, type: int, derivation: SC.WT}\n"
      "  - {name: HT, type: int, derivation: SC.HT}\n"
      "  - {name: UNIT, type: str, derivation: SC.UNIT}\n";
  const struct {
    const char* shows;
    std::string yaml;
    std::string expected;
  } cases[] = {
      {"one template", head + columns,
       "USUBJID SEQ WT HT UNIT\nS1 1 60 . lb\nS2 1 . . .\nS3 1 80 170 kg\nS4 1 . . .\n"
       "handler columns.WT.derivation.source.absent 2\nhandler columns.HT.derivation.source.absent 2\n"
       "handler columns.UNIT.derivation.source.absent 2\nfindings 0\nchunks refused at WT\n"},
      {"two templates, the first filtered",
       head +
           "rows:\n  - id: older\n    dataset: DM\n    filter: \"DM.AGE > 40\"\n"
           "    derivations: {SEQ: \"2\"}\n"
           "  - id: every\n    dataset: DM\n    derivations: {SEQ: \"1\"}\n" +
           columns,
       "USUBJID SEQ WT HT UNIT\nS2 2 . . .\nS3 2 80 170 kg\nS4 2 . . .\nS1 1 60 . lb\n"
       "S2 1 . . .\nS3 1 80 170 kg\nS4 1 . . .\nhandler columns.WT.derivation.source.absent 4\n"
       "handler columns.HT.derivation.source.absent 4\nhandler columns.UNIT.derivation.source.absent 4\n"
       "findings 0\nchunks refused at WT\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(c.yaml, measured_subjects()), c.expected)
        << c.shows;
  }
}

// A second template keeps the subjects whose latest dose (by date) is
// larger than their first one, reading both lookups in its filter: S1's
// latest is 10 (2020-01-05) over a first of 0; S2's one dose is both; S3's
// is 0 and S4 has none. The template's rows lie after the first one's in
// the frame, and rows of one chunk are read together or one by one.
TEST(SharedRowReads, ATemplateFilterReadsTheFirstAndLastRecordOfItsRows) {
  std::vector<InputRows> inputs = testing::dosing_inputs();
  inputs.front().columns[0].push_back(text("S4"));
  inputs.front().columns[1].push_back(whole(45));
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID, SEQ]\n"
      "input:\n  DM: {path: dm.csv}\n  EX: {path: ex.csv}\nbase: DM\n"
      "intermediates:\n"
      "  - {id: LASTDOSE, dataset: EX, key: [USUBJID], order_by: [EX.EXSTDTC], keep: last}\n"
      "  - {id: FIRSTDOSE, dataset: EX, key: [USUBJID], order_by: [EX.EXSTDTC], keep: first}\n"
      "rows:\n  - id: every\n    dataset: DM\n    derivations: {SEQ: \"1\"}\n"
      "  - id: raised\n    dataset: DM\n"
      "    filter: \"LASTDOSE.EXDOSE > FIRSTDOSE.EXDOSE and DM.AGE > 0\"\n"
      "    derivations: {SEQ: \"2\"}\n"
      "columns:\n  - {name: USUBJID, type: str, derivation: DM.USUBJID}\n"
      "  - {name: SEQ, type: int, derivation: \"1\"}\n"
      "  - {name: LAST, type: int, derivation: LASTDOSE.EXSEQ}\n";
  EXPECT_EQ(testing::run_specification_every_way(yaml, inputs),
            "USUBJID SEQ LAST\nS1 1 2\nS2 1 1\nS3 1 1\nS4 1 .\nS1 2 2\n"
            "handler columns.LAST.derivation.absent 1\nfindings 0\n");
}

// Windows over the same partitions read their rows in their own order:
// two in date order (one filtered to present values), one in descending
// date order, one over other partitions. S1's rows by date are rows 3
// (day 1), 1 (day 2), 4 (day 3, no value) and 2 (day 5); S2's rows 5 and 6.
TEST(SharedRowReads, WindowsOverOnePartitioningKeepTheirOwnOrders) {
  const auto day = [](std::uint8_t d) { return OwnedCell(CalendarDate{2024, 3, d}); };
  const auto real = [](double v) { return OwnedCell(v); };
  const std::vector<InputRows> inputs = {InputRows{
      "LB",
      {{"USUBJID", ColumnType::Str},
       {"SEQ", ColumnType::Int},
       {"ADT", ColumnType::Date},
       {"AVAL", ColumnType::Float},
       {"CAT", ColumnType::Str}},
      {{text("S1"), text("S1"), text("S1"), text("S1"), text("S2"), text("S2")},
       {whole(1), whole(2), whole(3), whole(4), whole(5), whole(6)},
       {day(2), day(5), day(1), day(3), day(4), day(2)},
       {real(1.5), real(2.5), real(3.5), OwnedCell(Missing{}), real(5.5), real(6.5)},
       {text("A"), text("A"), text("B"), text("A"), text("A"), text("A")}}}};
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [SEQ]\ninput:\n  LB: {path: lb.csv}\n"
      "base: LB\ncolumns:\n"
      "  - {name: USUBJID, type: str, derivation: LB.USUBJID}\n"
      "  - {name: SEQ, type: int, derivation: LB.SEQ}\n"
      "  - {name: ADT, type: date, derivation: LB.ADT}\n"
      "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"
      "  - {name: CAT, type: str, derivation: LB.CAT}\n"
      "  - name: PREV\n    type: float\n    derivation: {row_value: {source: AVAL, offset: -1, "
      "window: {group_by: [USUBJID], order_by: [ADT]}}}\n"
      "  - name: NTH\n    type: int\n    derivation: {row_number: {window: {group_by: [USUBJID], "
      "order_by: [ADT], filter: \"AVAL > 0\"}}}\n"
      "  - name: LATEST\n    type: int\n    derivation: {row_number: {window: {group_by: [USUBJID], "
      "order_by: [{variable: ADT, direction: desc}]}}}\n"
      "  - name: CARRIED\n    type: float\n    derivation: {locf: {source: AVAL, "
      "window: {group_by: [USUBJID], order_by: [ADT]}}}\n"
      "  - name: INCAT\n    type: int\n    derivation: {row_number: {window: {group_by: [USUBJID, CAT], "
      "order_by: [ADT]}}}\n";
  EXPECT_EQ(testing::run_specification_every_way(yaml, inputs),
            "USUBJID SEQ ADT AVAL CAT PREV NTH LATEST CARRIED INCAT\n"
            "S1 1 2024-3-2 1.5 A 3.5 2 3 1.5 1\n"
            "S1 2 2024-3-5 2.5 A . 3 1 2.5 3\n"
            "S1 3 2024-3-1 3.5 B . 1 4 3.5 1\n"
            "S1 4 2024-3-3 . A 1.5 . 2 1.5 2\n"
            "S2 5 2024-3-4 5.5 A 6.5 2 1 5.5 2\n"
            "S2 6 2024-3-2 6.5 A . 1 2 6.5 1\n"
            "findings 0\nchunks refused at PREV\n");
}


// Two lookups over EX keyed by different columns keep their own records:
// LASTDOSE by subject (S1's latest is EXSEQ 2, dose 10), LASTOFSEQ by
// sequence number (of the EXSEQ 1 records S3's is the latest, dose 0; the
// one EXSEQ 2 record is S1's, dose 10).
TEST(SharedRowReads, LookupsOverOneInputByOtherKeysSelectApart) {
  std::vector<InputRows> inputs = testing::dosing_inputs();
  inputs.front().fields.push_back({"EXSEQ", ColumnType::Int});
  inputs.front().columns.push_back({whole(1), whole(2), whole(1)});
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv}\n  EX: {path: ex.csv}\nbase: DM\n"
      "intermediates:\n"
      "  - {id: LASTDOSE, dataset: EX, key: [USUBJID], order_by: [EX.EXSTDTC], keep: last}\n"
      "  - {id: LASTOFSEQ, dataset: EX, key: [EXSEQ], order_by: [EX.EXSTDTC], keep: last}\n"
      "columns:\n  - {name: USUBJID, type: str, derivation: DM.USUBJID}\n"
      "  - {name: EXSEQ, type: int, derivation: DM.EXSEQ}\n"
      "  - {name: BYSUBJECT, type: int, derivation: LASTDOSE.EXDOSE}\n"
      "  - {name: BYSEQ, type: int, derivation: LASTOFSEQ.EXDOSE}\n";
  EXPECT_EQ(testing::run_specification_every_way(yaml, inputs),
            "USUBJID EXSEQ BYSUBJECT BYSEQ\nS1 1 10 0\nS2 2 5 10\nS3 1 0 0\nfindings 0\n");
}

}  // namespace
}  // namespace quelt
