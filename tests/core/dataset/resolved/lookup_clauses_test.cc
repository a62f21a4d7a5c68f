#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/specification_execution.h"

namespace quelt::resolved {
namespace {

using testing::InputRows;

OwnedCell clause_text(const char* value) { return OwnedCell(std::string(value)); }
OwnedCell clause_day(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  return OwnedCell(CalendarDate{year, month, day});
}

// Four subjects and their reference dates: S1 on 2020-01-10, S2 on
// 2020-02-01, S3 without one, S4 on 2020-04-01.
InputRows clause_subjects() {
  return InputRows{"DM",
                   {{"USUBJID", ColumnType::Str}, {"RFSTDT", ColumnType::Date}},
                   {{clause_text("S1"), clause_text("S2"), clause_text("S3"), clause_text("S4")},
                    {clause_day(2020, 1, 10), clause_day(2020, 2, 1), Missing{},
                     clause_day(2020, 4, 1)}}};
}

// The subjects' elements: S1's treatment starts on its reference date, the
// day after its screening ends; S2's screening ends on its reference date;
// S2's treatment and S4's only element have no end.
std::vector<InputRows> element_inputs() {
  return {clause_subjects(),
          InputRows{"SE",
                    {{"USUBJID", ColumnType::Str},
                     {"SESEQ", ColumnType::Int},
                     {"ELEMENT", ColumnType::Str},
                     {"SESTDT", ColumnType::Date},
                     {"SEENDT", ColumnType::Date}},
                    {{clause_text("S1"), clause_text("S1"), clause_text("S2"), clause_text("S2"),
                      clause_text("S3"), clause_text("S4")},
                     {std::int64_t{1}, std::int64_t{2}, std::int64_t{1}, std::int64_t{2},
                      std::int64_t{1}, std::int64_t{1}},
                     {clause_text("SCREEN"), clause_text("TREAT"), clause_text("SCREEN"),
                      clause_text("TREAT"), clause_text("SCREEN"), clause_text("TREAT")},
                     {clause_day(2020, 1, 1), clause_day(2020, 1, 10), clause_day(2020, 1, 20),
                      clause_day(2020, 2, 2), clause_day(2020, 1, 1), clause_day(2020, 1, 1)},
                     {clause_day(2020, 1, 9), clause_day(2020, 1, 31), clause_day(2020, 2, 1),
                      Missing{}, clause_day(2020, 1, 31), Missing{}}}}};
}

// The subjects' lab records: S1's lie 30 days before its reference date
// (within the same month count) and 2 days after it; S2's 3 days either
// side of it, with one undated record; S4 has none.
std::vector<InputRows> lab_inputs() {
  return {clause_subjects(),
          InputRows{"LB",
                    {{"USUBJID", ColumnType::Str},
                     {"LBSEQ", ColumnType::Int},
                     {"LBDT", ColumnType::Date},
                     {"LBVAL", ColumnType::Int}},
                    {{clause_text("S1"), clause_text("S1"), clause_text("S2"), clause_text("S2"),
                      clause_text("S2"), clause_text("S3")},
                     {std::int64_t{1}, std::int64_t{2}, std::int64_t{1}, std::int64_t{2},
                      std::int64_t{3}, std::int64_t{1}},
                     {clause_day(2019, 12, 11), clause_day(2020, 1, 12), Missing{},
                      clause_day(2020, 2, 4), clause_day(2020, 1, 29), clause_day(2020, 1, 1)},
                     {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4},
                      std::int64_t{5}, std::int64_t{6}}}}};
}

// A subject-level dataset whose lookup of `dataset`, keyed by USUBJID and
// shaped by `clauses`, gives the column VALUE its field `field`; RFSTDT is
// a column of the row too.
std::string clause_spec(std::string_view dataset, std::string_view sequence,
                        std::string_view clauses, std::string_view field) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
         "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n  " +
         std::string(dataset) + ": {path: other.csv, key: [USUBJID, " + std::string(sequence) +
         "]}\nbase: DM\n"
         "intermediates:\n  - id: FOUND\n    dataset: " +
         std::string(dataset) + "\n    key: [USUBJID]\n" + std::string(clauses) +
         "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
         "  - {name: RFSTDT, type: date, derivation: DM.RFSTDT}\n"
         "  - name: VALUE\n    derivation: FOUND." +
         std::string(field) + "\n";
}

struct ClauseCase {
  const char* shows;
  std::string clauses;
  std::string expected;
  const char* field = "LBVAL";
};

// `between` keeps the elements whose bounds enclose the row's value, both
// bounds inclusive (S1's treatment starts on the value, S2's screening
// ends on it); a Missing value (S3) or a Missing bound (S4's open end)
// matches nothing, and an absent bound does not constrain. The value may
// name the driving record's field (DM.RFSTDT) as well as the row's column.
TEST(LookupClauses, ARangeKeepsTheRecordsEnclosingTheValue) {
  const std::string none_for_s3_s4 =
      "USUBJID RFSTDT VALUE\nS1 2020-1-10 TREAT\nS2 2020-2-1 SCREEN\nS3 . .\n"
      "S4 2020-4-1 .\nhandler columns.VALUE.derivation.absent 2\nfindings 0\n";
  const ClauseCase cases[] = {
      {"both bounds", "    between: {value: RFSTDT, lower: SESTDT, upper: SEENDT}\n",
       none_for_s3_s4},
      {"both bounds, the value a field of the driving record",
       "    between: {value: DM.RFSTDT, lower: SESTDT, upper: SEENDT}\n", none_for_s3_s4},
      {"a lower bound only, the latest start kept",
       "    between: {value: RFSTDT, lower: SESTDT}\n    order_by: [SE.SESTDT]\n"
       "    keep: last\n",
       "USUBJID RFSTDT VALUE\nS1 2020-1-10 TREAT\nS2 2020-2-1 SCREEN\nS3 . .\n"
       "S4 2020-4-1 TREAT\n"
       "handler columns.VALUE.derivation.absent 1\nfindings 0\n"},
      {"an upper bound only", "    between: {value: RFSTDT, upper: SEENDT}\n", none_for_s3_s4},
      {"a lower bound only, two elements left without a rule",
       "    between: {value: RFSTDT, lower: SESTDT}\n",
       "failed: intermediates.FOUND: lookup FOUND finds 2 matching records in SE and has no "
       "rule to choose one at [S1]\nfindings 0\n"},
      {"a Missing value fails a lookup that requires a match",
       "    between: {value: RFSTDT, lower: SESTDT, upper: SEENDT}\n"
       "    require_match: true\n",
       "failed: intermediates.FOUND: lookup FOUND finds no record in SE, and require_match is "
       "true at [S3]\n"
       "findings 0\n"},
  };
  for (const ClauseCase& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(
                  clause_spec("SE", "SESEQ", c.clauses, "ELEMENT"), element_inputs()),
              c.expected)
        << c.shows;
  }
}

// `nearest` keeps the record whose date lies closest to the row's value in
// the declared unit, whichever side of it: S1's record 2 days after beats
// the one 30 days before by days, but by months both lie 0 away and the
// earlier date wins the tie; S2's records 3 days either side tie and the
// earlier date wins, its undated record is passed over. A Missing value
// (S3) and a subject without records (S4) find nothing. The closest of
// two measured records is the answer asked for, no multiple match.
TEST(LookupClauses, NearestKeepsTheClosestRecord) {
  const std::string counts = "handler columns.VALUE.derivation.absent 2\nfindings 0\n";
  const ClauseCase cases[] = {
      {"by days", "    nearest: {source: LBDT, to: RFSTDT, unit: day}\n",
       "USUBJID RFSTDT VALUE\nS1 2020-1-10 2\nS2 2020-2-1 5\nS3 . .\nS4 2020-4-1 .\n" + counts},
      {"by months", "    nearest: {source: LBDT, to: RFSTDT, unit: month}\n",
       "USUBJID RFSTDT VALUE\nS1 2020-1-10 1\nS2 2020-2-1 5\nS3 . .\nS4 2020-4-1 .\n" + counts},
      {"the chosen record's date", "    nearest: {source: LBDT, to: RFSTDT, unit: day}\n",
       "USUBJID RFSTDT VALUE\nS1 2020-1-10 2020-01-12\nS2 2020-2-1 2020-01-29\nS3 . .\n"
       "S4 2020-4-1 .\n" +
           counts,
       "LBDT"},
      {"a Missing value fails a lookup that requires a match",
       "    nearest: {source: LBDT, to: RFSTDT, unit: day}\n    require_match: true\n",
       "failed: intermediates.FOUND: lookup FOUND finds no record in LB, and require_match is "
       "true at [S3]\n"
       "findings 0\n"},
  };
  for (const ClauseCase& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(clause_spec("LB", "LBSEQ", c.clauses, c.field),
                                                   lab_inputs()),
              c.expected)
        << c.shows;
  }
}

// Over datetimes the distance is elapsed time, in fractions of the unit:
// S1's records 2 hours after and 2 hours before its reference tie, and the
// earlier one wins although it comes later in the input; the one 2.5 hours
// before loses. S2's one record lies 30 seconds away.
TEST(LookupClauses, NearestMeasuresDatetimesInElapsedUnits) {
  const auto at = [](std::uint8_t month, std::uint8_t day, std::uint8_t hour, std::uint8_t minute,
                     std::uint8_t second) {
    return OwnedCell(DateTime{{2020, month, day}, hour, minute, second});
  };
  const std::vector<InputRows> inputs = {
      InputRows{"DM",
                {{"USUBJID", ColumnType::Str}, {"RFSTDTM", ColumnType::DateTime}},
                {{clause_text("S1"), clause_text("S2")}, {at(1, 10, 12, 0, 0), at(2, 1, 0, 0, 0)}}},
      InputRows{"LB",
                {{"USUBJID", ColumnType::Str},
                 {"LBSEQ", ColumnType::Int},
                 {"LBDTM", ColumnType::DateTime},
                 {"LBVAL", ColumnType::Int}},
                {{clause_text("S1"), clause_text("S1"), clause_text("S1"), clause_text("S2")},
                 {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{1}},
                 {at(1, 10, 14, 0, 0), at(1, 10, 10, 0, 0), at(1, 10, 9, 30, 0),
                  at(1, 31, 23, 59, 30)},
                 {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4}}}}};
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
      "  LB: {path: lb.csv, key: [USUBJID, LBSEQ]}\nbase: DM\n"
      "intermediates:\n  - id: FOUND\n    dataset: LB\n    key: [USUBJID]\n"
      "    nearest: {source: LBDTM, to: RFSTDTM, unit: hour}\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: RFSTDTM, type: datetime, derivation: DM.RFSTDTM}\n"
      "  - {name: VALUE, derivation: FOUND.LBVAL}\n";
  // The test's table text shows a datetime cell as "?".
  EXPECT_EQ(testing::run_specification_every_way(yaml, inputs),
            "USUBJID RFSTDTM VALUE\nS1 ? 2\nS2 ? 4\n"
            "findings 0\n");
}

}  // namespace
}  // namespace quelt::resolved
