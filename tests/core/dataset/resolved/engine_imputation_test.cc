#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/specification_execution.h"

namespace quelt::resolved::engine_imputation_test {
namespace {

using testing::InputRows;

// A lab specification keyed by subject and sequence, up to its own columns.
constexpr const char* kLabKeyColumns =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, SEQ]\n"
    "input:\n  LB: {path: lb.csv}\nbase: LB\n"
    "columns:\n"
    "  - {name: USUBJID, derivation: LB.USUBJID}\n"
    "  - {name: SEQ, type: int, derivation: LB.LBSEQ}\n";

OwnedCell collected_text(const char* value) { return std::string(value); }

// One subject's collection texts at every precision a study records: a full
// date, a month, a year, a date with a time to the minute, and none at all
// (whose row has a fallback date).
std::vector<InputRows> collected_inputs() {
  const OwnedCell fallback = CalendarDate{2024, 6, 30};
  return {InputRows{
      "LB",
      {{"USUBJID", ColumnType::Str},
       {"LBSEQ", ColumnType::Int},
       {"DTC", ColumnType::Str},
       {"FBDT", ColumnType::Date}},
      {std::vector<OwnedCell>(5, collected_text("S1")),
       {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4}, std::int64_t{5}},
       {collected_text("2024-03-15"), collected_text("2024-03"), collected_text("2024"),
        collected_text("2024-03-15T10:20"), Missing{}},
       {Missing{}, Missing{}, Missing{}, Missing{}, fallback}}}};
}

// The flags and the precision read what each imputed value was collected
// to, also through a plain copy of the imputed column, in the whole run and
// in every chunking.
TEST(EngineImputation, FlagsAndPrecisionReadTheCollectedPrecisionOfImputedColumns) {
  const std::string yaml = std::string(kLabKeyColumns) +
      "  - {name: FB, type: date, derivation: LB.FBDT}\n"
      "  - name: ADT\n"
      "    type: date\n"
      "    derivation: {impute: {type: date, source: LB.DTC, month: 1, day: first, fallback: FB}}\n"
      "  - {name: ADTCOPY, type: date, derivation: ADT}\n"
      "  - {name: ADTF, derivation: {imputation_flag: {source: ADT, part: date}}}\n"
      "  - {name: COPYF, derivation: {imputation_flag: {source: ADTCOPY, part: date}}}\n"
      "  - {name: ADTP, derivation: {precision: {source: ADT, type: date}}}\n"
      "  - name: ADTM\n"
      "    type: datetime\n"
      "    derivation: {impute: {type: datetime, source: LB.DTC, month: 1, day: first, time: first}}\n"
      "  - {name: ADTMDF, derivation: {imputation_flag: {source: ADTM, part: date}}}\n"
      "  - {name: ADTMTF, derivation: {imputation_flag: {source: ADTM, part: time}}}\n"
      "  - name: ADTMTN\n"
      "    derivation: {imputation_flag: {source: ADTM, part: time, seconds_collected: false}}\n";
  // The result text writes a date-time as "?"; its flags show its precision.
  EXPECT_EQ(testing::run_specification_every_way(yaml, collected_inputs()),
            "USUBJID SEQ FB ADT ADTCOPY ADTF COPYF ADTP ADTM ADTMDF ADTMTF ADTMTN\n"
            "S1 1 . 2024-3-15 2024-3-15 . . day ? . H H\n"
            "S1 2 . 2024-3-1 2024-3-1 D D month ? D H H\n"
            "S1 3 . 2024-1-1 2024-1-1 M M year ? M H H\n"
            "S1 4 . 2024-3-15 2024-3-15 . . day ? . S .\n"
            "S1 5 2024-6-30 2024-6-30 2024-6-30 Y Y none . . . .\n"
            "handler columns.ADT.derivation.impute.fallback 1\n"
            "handler columns.ADTM.derivation.impute.missing 1\n"
            "findings 0\n");
}

// A shift moves the calendar fields and keeps the precision the source was
// collected to: a shifted imputed date or date-time still reads as imputed.
TEST(EngineImputation, ShiftKeepsTheCollectedPrecision) {
  const std::string yaml = std::string(kLabKeyColumns) +
      "  - name: ADT\n"
      "    type: date\n"
      "    derivation: {impute: {type: date, source: LB.DTC, month: 1, day: first}}\n"
      "  - {name: NEXT, type: date, derivation: {shift: {type: date, source: ADT, days: 1}}}\n"
      "  - {name: NEXTP, derivation: {precision: {source: NEXT, type: date}}}\n"
      "  - {name: NEXTF, derivation: {imputation_flag: {source: NEXT, part: date}}}\n"
      "  - name: ADTM\n"
      "    type: datetime\n"
      "    derivation: {impute: {type: datetime, source: LB.DTC, month: 1, day: first, time: first}}\n"
      "  - name: LATER\n"
      "    type: datetime\n"
      "    derivation: {shift: {type: datetime, source: ADTM, amount: 1.5, unit: hour}}\n"
      "  - {name: LATERP, derivation: {precision: {source: LATER, type: datetime}}}\n"
      "  - {name: LATERTF, derivation: {imputation_flag: {source: LATER, part: time}}}\n";
  // The collected rows without the one that collected nothing.
  std::vector<InputRows> inputs = collected_inputs();
  for (std::vector<OwnedCell>& column : inputs[0].columns) column.pop_back();
  EXPECT_EQ(testing::run_specification_every_way(yaml, inputs),
            "USUBJID SEQ ADT NEXT NEXTP NEXTF ADTM LATER LATERP LATERTF\n"
            "S1 1 2024-3-15 2024-3-16 day . ? ? day H\n"
            "S1 2 2024-3-1 2024-3-2 month D ? ? month H\n"
            "S1 3 2024-1-1 2024-1-2 year M ? ? year H\n"
            "S1 4 2024-3-15 2024-3-16 day . ? ? minute S\n"
            "findings 0\n");
}

// Without a declared month a year alone cannot be completed, and without a
// declared day neither can a year and month: such sources give missing,
// while the sources that were collected far enough still complete.
TEST(EngineImputation, SourcesBelowWhatTheDeclarationCompletesGiveMissing) {
  const std::string yaml = std::string(kLabKeyColumns) +
      "  - name: NOMONTH\n"
      "    type: date\n"
      "    derivation: {impute: {type: date, source: LB.DTC, day: last}}\n"
      "  - name: NODAY\n"
      "    type: date\n"
      "    derivation: {impute: {type: date, source: LB.DTC}}\n"
      "  - name: ADTM\n"
      "    type: datetime\n"
      "    derivation: {impute: {type: datetime, source: LB.DTC, time: last}}\n"
      "  - {name: ADTMP, derivation: {precision: {source: ADTM, type: datetime}}}\n";
  EXPECT_EQ(testing::run_specification_every_way(yaml, collected_inputs()),
            "USUBJID SEQ NOMONTH NODAY ADTM ADTMP\n"
            "S1 1 2024-3-15 2024-3-15 ? day\n"
            "S1 2 2024-3-31 . . .\n"
            "S1 3 . . . .\n"
            "S1 4 2024-3-15 2024-3-15 ? minute\n"
            "S1 5 . . . .\n"
            "handler columns.NOMONTH.derivation.impute.missing 1\n"
            "handler columns.NODAY.derivation.impute.missing 1\n"
            "handler columns.ADTM.derivation.impute.missing 1\n"
            "handler columns.ADTMP.derivation.precision.missing 3\n"
            "findings 0\n");
}

}  // namespace
}  // namespace quelt::resolved::engine_imputation_test
