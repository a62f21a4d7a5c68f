#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/execution/plan_execution.h"
#include "core/dataset/resolved/engine_plan_view.h"
#include "support/specification_execution.h"

namespace quelt::resolved::engine_windows_test {
namespace {

using testing::InputRows;

constexpr std::string_view kLabHeader =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, SEQ]\n"
    "input:\n  LB: {path: lb.csv}\nbase: LB\n"
    "columns:\n"
    "  - {name: USUBJID, derivation: LB.USUBJID}\n"
    "  - {name: SEQ, type: int, derivation: LB.LBSEQ}\n"
    "  - {name: AVAL, type: int, derivation: LB.AVAL}\n";

OwnedCell lab_text(const char* value) { return std::string(value); }
OwnedCell lab_number(std::int64_t value) { return value; }
OwnedCell lab_date(int month, int day) {
  return CalendarDate{2024, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
}

// Three subjects, each one's rows together: S1's four out of sequence
// order, its SEQ 3 without a value and its SEQ 4 after the treatment start;
// S2's second record on its treatment start; S3's one record after it. The
// output keeps the input's row order.
std::vector<InputRows> lab_inputs() {
  return {InputRows{
      "LB",
      {{"USUBJID", ColumnType::Str},
       {"LBSEQ", ColumnType::Int},
       {"AVAL", ColumnType::Int},
       {"LBDT", ColumnType::Date},
       {"TRTSDT", ColumnType::Date}},
      {{lab_text("S1"), lab_text("S1"), lab_text("S1"), lab_text("S1"), lab_text("S2"),
        lab_text("S2"), lab_text("S3")},
       {lab_number(2), lab_number(1), lab_number(3), lab_number(4), lab_number(1), lab_number(2),
        lab_number(1)},
       {lab_number(7), lab_number(5), Missing{}, lab_number(7), lab_number(3), lab_number(9),
        lab_number(4)},
       {lab_date(1, 5), lab_date(1, 1), lab_date(1, 10), lab_date(1, 20), lab_date(2, 1),
        lab_date(2, 3), lab_date(3, 5)},
       {lab_date(1, 10), lab_date(1, 10), lab_date(1, 10), lab_date(1, 10), lab_date(2, 3),
        lab_date(2, 3), lab_date(3, 1)}}}};
}

// The run's text whole, with any chunked run that reads differently
// appended (chunks of 1, 3 and 10 rows cut at the subjects' boundaries).
std::string run_lab_every_way(std::string_view columns) {
  return testing::run_specification_every_way(std::string(kLabHeader) + std::string(columns),
                                              lab_inputs());
}

struct WindowCase {
  const char* what;
  const char* columns;
  const char* expected;
};

// Each window is partitioned by subject, so a chunk of whole subjects
// computes it as the whole run does.
// A key column numbered by a window: the rows are the base input's records,
// numbered within each subject in SEQ order, whole and in chunks (a plan
// keyed on the key's grain would evaluate the window before its stage).
TEST(EnginePlanViewWindows, AKeyNumberedByAWindowKeepsTheBaseRecords) {
  const std::string yaml =
      "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, SEQ, ASEQ]\n"
      "input:\n  LB: {path: lb.csv}\nbase: LB\n"
      "columns:\n"
      "  - {name: USUBJID, derivation: LB.USUBJID}\n"
      "  - {name: SEQ, type: int, derivation: LB.LBSEQ}\n"
      "  - name: ASEQ\n    type: int\n"
      "    derivation: {row_number: {window: {group_by: [USUBJID], order_by: [SEQ]}}}\n"
      "  - {name: AVAL, type: int, derivation: LB.AVAL}\n";
  EXPECT_EQ(testing::run_specification_every_way(yaml, lab_inputs()),
            "USUBJID SEQ ASEQ AVAL\n"
            "S1 2 2 7\n"
            "S1 1 1 5\n"
            "S1 3 3 .\n"
            "S1 4 4 7\n"
            "S2 1 1 3\n"
            "S2 2 2 9\n"
            "S3 1 1 4\n"
            "findings 0\n");
}

TEST(EnginePlanViewWindows, WindowsRunAlikeWholeAndInChunks) {
  const WindowCase cases[] = {
      {"row numbers in SEQ order; ranks by AVAL descending, missing last",
       "  - name: N\n"
       "    type: int\n"
       "    derivation: {row_number: {window: {group_by: [USUBJID], order_by: [SEQ]}}}\n"
       "  - name: RK\n"
       "    type: int\n"
       "    derivation:\n"
       "      rank:\n"
       "        window: {group_by: [USUBJID], order_by: [{variable: AVAL, direction: desc}]}\n"
       "  - name: DRK\n"
       "    type: int\n"
       "    derivation:\n"
       "      rank:\n"
       "        method: dense\n"
       "        window: {group_by: [USUBJID], order_by: [{variable: AVAL, direction: desc}]}\n",
       "USUBJID SEQ AVAL N RK DRK\n"
       "S1 2 7 2 1 1\n"
       "S1 1 5 1 3 2\n"
       "S1 3 . 3 4 3\n"
       "S1 4 7 4 1 1\n"
       "S2 1 3 1 2 2\n"
       "S2 2 9 2 1 1\n"
       "S3 1 4 1 1 1\n"},
      {"values of the previous and next rows, and a formula over one",
       "  - name: PREV\n"
       "    type: int\n"
       "    derivation:\n"
       "      row_value: {source: AVAL, offset: -1, window: {group_by: [USUBJID], order_by: [SEQ]}}\n"
       "  - name: NEXT\n"
       "    type: int\n"
       "    derivation:\n"
       "      row_value: {source: AVAL, offset: 1, window: {group_by: [USUBJID], order_by: [SEQ]}}\n"
       "  - {name: CHG, type: int, derivation: \"AVAL - PREV\"}\n",
       "USUBJID SEQ AVAL PREV NEXT CHG\n"
       "S1 2 7 5 . 2\n"
       "S1 1 5 . 7 .\n"
       "S1 3 . 7 7 .\n"
       "S1 4 7 . . .\n"
       "S2 1 3 . 9 .\n"
       "S2 2 9 3 . 6\n"
       "S3 1 4 . . .\n"},
      {"the last value carried forward, with and without the current row",
       "  - name: LOCF\n"
       "    type: int\n"
       "    derivation: {locf: {source: AVAL, window: {group_by: [USUBJID], order_by: [SEQ]}}}\n"
       "  - name: EARLIER\n"
       "    type: int\n"
       "    derivation:\n"
       "      locf:\n"
       "        source: AVAL\n"
       "        include_current: false\n"
       "        window: {group_by: [USUBJID], order_by: [SEQ]}\n",
       "USUBJID SEQ AVAL LOCF EARLIER\n"
       "S1 2 7 7 5\n"
       "S1 1 5 5 .\n"
       "S1 3 . 7 7\n"
       "S1 4 7 7 7\n"
       "S2 1 3 3 .\n"
       "S2 2 9 9 3\n"
       "S3 1 4 4 .\n"},
      {"the baseline: the latest dated value up to the treatment start, or before it",
       "  - {name: ADT, type: date, derivation: LB.LBDT}\n"
       "  - {name: TRTSDT, type: date, derivation: LB.TRTSDT}\n"
       "  - name: ABLFL\n"
       "    derivation:\n"
       "      baseline_flag:\n"
       "        {date: ADT, reference: TRTSDT, source: AVAL, window: {group_by: [USUBJID]}}\n"
       "  - name: BEFORE\n"
       "    derivation:\n"
       "      baseline_flag:\n"
       "        date: ADT\n"
       "        reference: TRTSDT\n"
       "        source: AVAL\n"
       "        inclusive: false\n"
       "        window: {group_by: [USUBJID]}\n",
       "USUBJID SEQ AVAL ADT TRTSDT ABLFL BEFORE\n"
       "S1 2 7 2024-1-5 2024-1-10 Y Y\n"
       "S1 1 5 2024-1-1 2024-1-10 . .\n"
       "S1 3 . 2024-1-10 2024-1-10 . .\n"
       "S1 4 7 2024-1-20 2024-1-10 . .\n"
       "S2 1 3 2024-2-1 2024-2-3 . Y\n"
       "S2 2 9 2024-2-3 2024-2-3 Y .\n"
       "S3 1 4 2024-3-5 2024-3-1 . .\n"},
  };
  for (const WindowCase& window_case : cases) {
    EXPECT_EQ(run_lab_every_way(window_case.columns),
              std::string(window_case.expected) + "findings 0\n")
        << window_case.what;
  }
}

// A window's filter keeps the rows it numbers; a row whose filter is
// unknown (S1's SEQ 3 without AVAL) is left out like a false one and gets
// no value. The second filter names SEQ before AVAL, against the byte order
// of the names, so each name must read its own column.
TEST(EnginePlanViewWindows, AWindowNumbersOnlyTheRowsItsFilterKeeps) {
  EXPECT_EQ(run_lab_every_way("  - name: HIGH\n"
                              "    type: int\n"
                              "    derivation:\n"
                              "      row_number:\n"
                              "        window: {group_by: [USUBJID], order_by: [SEQ], filter: \"AVAL > 4\"}\n"
                              "  - name: LATER\n"
                              "    type: int\n"
                              "    derivation:\n"
                              "      row_number:\n"
                              "        window:\n"
                              "          group_by: [USUBJID]\n"
                              "          order_by: [SEQ]\n"
                              "          filter: \"SEQ > 1 and AVAL > 4\"\n"),
            "USUBJID SEQ AVAL HIGH LATER\n"
            "S1 2 7 2 1\n"
            "S1 1 5 1 .\n"
            "S1 3 . . .\n"
            "S1 4 7 3 2\n"
            "S2 1 3 . .\n"
            "S2 2 9 1 1\n"
            "S3 1 4 . .\n"
            "findings 0\n");
}

// Two eligible records on one date with nothing to tell them apart leave
// the baseline ambiguous: every run fails naming the subject, whichever
// chunk holds it.
TEST(EnginePlanViewWindows, AnAmbiguousBaselineFailsTheRun) {
  EXPECT_EQ(run_lab_every_way("  - {name: TRTSDT, type: date, derivation: LB.TRTSDT}\n"
                              "  - name: ABLFL\n"
                              "    derivation:\n"
                              "      baseline_flag:\n"
                              "        date: TRTSDT\n"
                              "        reference: TRTSDT\n"
                              "        source: AVAL\n"
                              "        window: {group_by: [USUBJID]}\n"),
            "failed: ambiguous baseline of ABLFL at [USUBJID=S1] on 2024-1-10 among 3\n"
            "findings 0\n");
}

// A window over all subjects cannot be cut at subject boundaries: with key
// chunks it is refused at its column unless the run may fall back to one
// unpartitioned run, which then gives the whole run's answer.
TEST(EnginePlanViewWindows, AWindowAcrossSubjectsRunsOnlyUnpartitioned) {
  EXPECT_EQ(
      run_lab_every_way("  - name: ORD\n"
                        "    type: int\n"
                        "    derivation: {row_number: {window: {order_by: [USUBJID, SEQ]}}}\n"),
      "USUBJID SEQ AVAL ORD\n"
      "S1 2 7 2\n"
      "S1 1 5 1\n"
      "S1 3 . 3\n"
      "S1 4 7 4\n"
      "S2 1 3 5\n"
      "S2 2 9 6\n"
      "S3 1 4 7\n"
      "findings 0\n"
      "chunks refused at ORD\n");
}

}  // namespace
}  // namespace quelt::resolved::engine_windows_test
