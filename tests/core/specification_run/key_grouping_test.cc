/*
 * Runs small specifications over hand-made LB and SL tables and compares the text of each run,
 * rows or failure, with a literal. The table builders number the records and alternate their
 * dates, so a wrong grouping shows in the values, and grouping_spec puts a case's columns and
 * sequence into one YAML text. run_specification_every_way takes both, with grouping_result_text
 * to print the results, and gives back one string to compare. The first test covers groupings and
 * joins, the second repeated and missing keys inside runs of rows, and the third repeats that row
 * templates make.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "support/check_results_json.h"
#include "support/specification_execution.h"

namespace quelt {
namespace {

// The parameter types of these four helpers settle which kind of cell a literal becomes:
// grouping_int(1) is an integer cell and grouping_float(1) a floating one, in line with the column
// types the tables below declare.
OwnedCell grouping_text(const char* value) { return std::string(value); }
OwnedCell grouping_int(std::int64_t value) { return value; }
OwnedCell grouping_float(double value) { return value; }
OwnedCell grouping_day(std::uint8_t day) { return CalendarDate{2021, 3, day}; }

// A run's text, followed by the check results of an output key failure,
// or by the field, the place, the key and the count of rows that read
// several values.
std::string grouping_result_text(const resolved::EnginePlanView& plan,
                                 const ExecutionResult& result) {
  std::string text = testing::execution_result_text(plan, result);
  // The error is read only when the outcome holds no value; an error of a kind other than the two
  // below leaves the text as it is.
  if (!result.outcome) {
    if (const auto* keys = result.outcome.error().get_if<execution_failure::OutputKeys>()) {
      text += testing::check_results_json(keys->results);
    }
    if (const auto* values = result.outcome.error().get_if<execution_failure::MultipleValues>()) {
      text += "values " + values->field + " at " + values->label + " [";
      // The key may be absent, so it is tested before its cells are read; without one the brackets
      // stay empty. With one, single spaces part the cells, as in ["S1" "A" 1].
      if (values->row_key) {
        for (std::size_t cell = 0; cell < values->row_key->size(); ++cell) {
          text += (cell ? " " : "") + testing::cell_json((*values->row_key)[cell]);
        }
      }
      text += "] " + std::to_string(values->count) + "\n";
    }
  }
  return text;
}

// LB's records: rows of one subject and test come together, as they do in
// lab data; `subjects`, `tests` and `sequences` give each record's key.
testing::InputRows grouping_lab(std::vector<OwnedCell> subjects, std::vector<OwnedCell> tests,
                                std::vector<OwnedCell> sequences) {
  std::vector<OwnedCell> values;
  std::vector<OwnedCell> days;
  // The loop takes its length from subjects, so tests and sequences need as many cells. AVAL is
  // the record's place counted from 1, so any two records that fall under one key differ in it.
  for (std::size_t record = 0; record < subjects.size(); ++record) {
    values.push_back(grouping_float(static_cast<double>(record + 1)));
    // Day 1 lies before both start days in SL (2 for S2, 3 for S1) and day 5 after both, so a
    // record's place also decides whether it can be a baseline.
    days.push_back(grouping_day(static_cast<std::uint8_t>(record % 2 == 0 ? 1 : 5)));
  }
  return testing::InputRows{"LB",
                            {{"USUBJID", ColumnType::Str},
                             {"PARAMCD", ColumnType::Str},
                             {"SEQ", ColumnType::Int},
                             {"AVAL", ColumnType::Float},
                             {"ADT", ColumnType::Date}},
                            {std::move(subjects), std::move(tests), std::move(sequences),
                             std::move(values), std::move(days)}};
}

// SL: the subjects' start days and arms; S3 has no record.
testing::InputRows grouping_subjects() {
  // S2 stands before S1, against the order of LB's records, so a join that paired rows by position
  // would give the wrong arms.
  return testing::InputRows{"SL",
                            {{"USUBJID", ColumnType::Str},
                             {"TRTSDT", ColumnType::Date},
                             {"ARM", ColumnType::Str}},
                            {{grouping_text("S2"), grouping_text("S1")},
                             {grouping_day(2), grouping_day(3)},
                             {grouping_text("B"), grouping_text("A")}}};
}

// The specification keyed by subject, test and sequence, with `columns`
// after the key columns; `sequence` derives the sequence.
std::string grouping_spec(std::string_view columns, std::string_view sequence = "LB.SEQ") {
  // Both arguments go into the YAML as they are. The sequence lands inside a flow mapping, so a
  // formula brings its own quotes and a case its own braces. The columns must be indented list
  // items ending in a newline, and since they come last, the text may go on with a top-level rows
  // section.
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, PARAMCD, SEQ]\n"
         "input:\n  LB: {path: lb.csv}\n  SL: {path: sl.csv, key: [USUBJID]}\n"
         "base: LB\ncolumns:\n"
         "  - {name: USUBJID, type: str, derivation: LB.USUBJID}\n"
         "  - {name: PARAMCD, type: str, derivation: LB.PARAMCD}\n"
         "  - {name: SEQ, type: int, derivation: " +
         std::string(sequence) + "}\n" + std::string(columns);
}

// The columns build on one another: ABLFL reads ADT, TRTSDT and AVAL, and BASE reads ABLFL through
// its filter, while TOP groups by subject alone. In the first case S2 has 4.0 on day 5 and 5.0 on
// day 1 with start day 2, so the second row is flagged and BASE is 5.0 in both.
const char* const kGroupingConsumers =
    "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"
    "  - {name: ADT, type: date, derivation: LB.ADT}\n"
    "  - {name: TRTSDT, type: date, derivation: SL.TRTSDT}\n"
    "  - name: ABLFL\n    type: str\n    derivation:\n      baseline_flag:\n"
    "        date: ADT\n        reference: TRTSDT\n        source: AVAL\n"
    "        window: {group_by: [USUBJID, PARAMCD], order_by: [ADT, SEQ]}\n"
    "  - name: BASE\n    type: float\n    derivation:\n"
    "      aggregate: {group_by: [USUBJID, PARAMCD], filter: \"ABLFL = 'Y'\", expr: \"MAX(AVAL)\"}\n"
    "  - name: TOP\n    type: float\n    derivation:\n"
    "      aggregate: {group_by: [USUBJID], expr: \"MAX(AVAL)\"}\n";

// The key grain, the groupings by the keys and by prefixes of them, and the
// join by subject read alike whole and in chunks: repeated and missing key
// cells, keys that differ only in their last part, subjects without a
// record on the joined side, and the failures those raise.
TEST(KeyGrouping, KeyGrainGroupingsAndJoinsOverSharedKeys) {
  const auto t = grouping_text;
  const auto n = grouping_int;
  const OwnedCell none{Missing{}};
  struct Case {
    const char* shows;
    testing::InputRows lab;
    std::string columns;
    // The last case shows which failure wins when two apply: a missing subject is also a missing
    // key cell, yet the expected failure is the required lookup's, and the absent match that ARM
    // met is still counted.
    std::string expected;
  };
  // Records with one complete key become one output row, so what is read must agree across them:
  // with no further column three records give two rows, but AVAL is 1.0 and 2.0 for the repeated
  // key and the run fails. The closing line about refused chunks appears where a column reads SL,
  // and names the first such column.
  const Case cases[] = {
      {"keys that differ only in the sequence, grouped by their prefixes",
       grouping_lab({t("S1"), t("S1"), t("S1"), t("S2"), t("S2")},
                    {t("A"), t("A"), t("B"), t("A"), t("A")}, {n(1), n(2), n(1), n(2), n(1)}),
       kGroupingConsumers, "USUBJID PARAMCD SEQ AVAL ADT TRTSDT ABLFL BASE TOP\n"
       "S1 A 1 1.0 2021-3-1 2021-3-3 Y 1.0 3.0\nS1 A 2 2.0 2021-3-5 2021-3-3 . 1.0 3.0\n"
       "S1 B 1 3.0 2021-3-1 2021-3-3 Y 3.0 3.0\nS2 A 2 4.0 2021-3-5 2021-3-2 . 5.0 5.0\n"
       "S2 A 1 5.0 2021-3-1 2021-3-2 Y 5.0 5.0\nfindings 0\nchunks refused at TRTSDT\n"},
      {"a complete key met twice, its rows agreeing on what is read",
       grouping_lab({t("S1"), t("S1"), t("S2")}, {t("A"), t("A"), t("A")}, {n(1), n(1), n(1)}),
       "", "USUBJID PARAMCD SEQ\nS1 A 1\nS2 A 1\nfindings 0\n"},
      {"a complete key met twice, its rows reading different values",
       grouping_lab({t("S1"), t("S1"), t("S2")}, {t("A"), t("A"), t("A")}, {n(1), n(1), n(1)}),
       "  - {name: AVAL, type: float, derivation: LB.AVAL}\n",
       "failed: failure 23\nfindings 0\n"
       "values AVAL at columns.AVAL.derivation [\"S1\" \"A\" 1] 2\n"},
      {"a missing key cell",
       grouping_lab({t("S1"), t("S1"), t("S2")}, {t("A"), t("A"), t("A")}, {n(1), none, n(1)}),
       "  - {name: AVAL, type: float, derivation: LB.AVAL}\n",
       "failed: failure 19\nfindings 0\n"
       "{\"evaluated_count\":null,\"id\":\"keys[2]\","
       "\"failing_keys\":[{\"key\":[\"S1\",\"A\",null],\"row\":1}],\"codelist\":null,"
       "\"unexpected_values\":null,\"group_counts\":null,\"group_sizes\":null,"
       "\"value_level_matches\":null,\"evaluated\":3,\"failure_count\":1,\"total\":3,"
       "\"kind\":293}\n"},
      {"subjects without a joined record between subjects with one",
       grouping_lab({t("S1"), t("S3"), t("S3"), t("S1"), t("S2")},
                    {t("A"), t("A"), t("B"), t("B"), t("A")}, {n(1), n(1), n(1), n(1), n(1)}),
       "  - {name: ARM, type: str, derivation: SL.ARM}\n",
       "USUBJID PARAMCD SEQ ARM\nS1 A 1 A\nS3 A 1 .\nS3 B 1 .\nS1 B 1 A\nS2 A 1 B\n"
       "handler columns.ARM.derivation.source.absent 2\nfindings 0\nchunks refused at ARM\n"},
      {"a required match that a subject lacks",
       grouping_lab({t("S1"), t("S3"), t("S2")}, {t("A"), t("A"), t("A")}, {n(1), n(1), n(1)}),
       "  - name: ARM\n    type: str\n"
       "    derivation: {source: {variable: SL.ARM, require_match: true}}\n",
       "failed: columns.ARM.derivation: lookup intermediate(SL) finds no record in SL, and "
       "require_match is true at [S3,A,1]\nfindings 0\nchunks refused at ARM\n"},
      {"a missing subject, whose join finds nothing, matched or not",
       grouping_lab({t("S1"), none, t("S2")}, {t("A"), t("A"), t("A")}, {n(1), n(1), n(1)}),
       "  - {name: ARM, type: str, derivation: SL.ARM}\n"
       "  - name: ARMR\n    type: str\n"
       "    derivation: {source: {variable: SL.ARM, require_match: true}}\n",
       "failed: columns.ARMR.derivation: lookup intermediate(SL) finds no record in SL, and "
       "require_match is true at [.,A,1]\nhandler columns.ARM.derivation.source.absent 1\n"
       "findings 0\nchunks refused at ARM\n"},
  };
  for (const Case& c : cases) {
    // SL is given even where no column reads it, because the specification declares it as an
    // input.
    const std::vector<testing::InputRows> inputs{c.lab, grouping_subjects()};
    // Passing grouping_result_text adds the failing keys to the text, so a failure of the right
    // kind at the wrong key does not pass.
    EXPECT_EQ(testing::run_specification_every_way(grouping_spec(c.columns), inputs,
                                                  grouping_result_text),
              c.expected)
        << c.shows;
  }
}

// An output key failure's check result over `total` output rows (the nine
// rows below unless given): `keys` lists the failing keys, each as its JSON
// key and row.
std::string key_failure_json(const char* id, const char* keys, int evaluated, int failures,
                             int kind, int total = 9) {
  // The keys are pasted between the brackets as raw JSON, so several entries need their own
  // commas. In the cases below, the result for a missing cell evaluates rows, and the one for
  // repeats evaluates distinct keys: nine rows with one key held twice give evaluated 8,
  // failure_count 1 and total 9.
  return std::string("{\"evaluated_count\":null,\"id\":\"") + id + "\",\"failing_keys\":[" + keys +
         "],\"codelist\":null,\"unexpected_values\":null,\"group_counts\":null,"
         "\"group_sizes\":null,\"value_level_matches\":null,\"evaluated\":" +
         std::to_string(evaluated) + ",\"failure_count\":" + std::to_string(failures) +
         ",\"total\":" + std::to_string(total) + ",\"kind\":" + std::to_string(kind) + "}\n";
}

// The keys of rows that come in runs of one subject and test, as lab data
// does: repeats inside a run that are not next to each other fall in one
// group (whose rows then read different values), missing sequences reach
// the output key check, and a sequence derived after the rows are made
// groups rows whose own sequences differ; whole and in chunks.
TEST(KeyGrouping, OutputKeyCheckOverRunsOfSubjectAndTest) {
  const auto t = grouping_text;
  const auto n = grouping_int;
  const OwnedCell none{Missing{}};
  // Rows 0 to 2 are S1 with A, 3 to 5 S1 with B and 6 to 8 S2 with A. Subjects and tests stay the
  // same for every case, so the sequences alone decide which keys repeat.
  const std::vector<OwnedCell> subjects{t("S1"), t("S1"), t("S1"), t("S1"), t("S1"),
                                        t("S1"), t("S2"), t("S2"), t("S2")};
  const std::vector<OwnedCell> tests{t("A"), t("A"), t("A"), t("B"), t("B"),
                                     t("B"), t("A"), t("A"), t("A")};
  const std::string failed = "failed: failure 19\nfindings 0\n";
  const std::string several = "failed: failure 23\nfindings 0\nvalues ";
  // The formula turns 1, 2, 3 into 2, 4, 6 in each run, so the nine keys stay distinct and no rows
  // merge.
  const std::string doubled =
      "USUBJID PARAMCD SEQ AVAL\nS1 A 2 1.0\nS1 A 4 2.0\nS1 A 6 3.0\nS1 B 2 4.0\nS1 B 4 5.0\n"
      "S1 B 6 6.0\nS2 A 2 7.0\nS2 A 4 8.0\nS2 A 6 9.0\nfindings 0\n";
  struct Case {
    const char* shows;
    std::vector<OwnedCell> sequences;
    // The case expression turns 1, 2, 3 into 1, 2, 2, so the last two rows of a run share a key.
    // Grouping goes by the derived value while the derivation still reads LB.SEQ, which is 2 and 3
    // there, so the failure names LB.SEQ and not AVAL, which differs too. All three runs clash
    // this way, but only the first group is reported.
    std::string sequence;
    std::string expected;
  };
  // Records with a missing sequence are not merged even when the rest of their key agrees: rows 0
  // and 2 hold AVAL 1.0 and 3.0, yet both reach the key check, which names each as missing and
  // then reports their shared key once as a repeat, at its first row. In two different runs the
  // tests differ, so the repeat result falls away.
  const Case cases[] = {
      {"distinct keys",
       {n(1), n(2), n(3), n(1), n(2), n(3), n(3), n(2), n(1)},
       "LB.SEQ",
       "USUBJID PARAMCD SEQ AVAL\nS1 A 1 1.0\nS1 A 2 2.0\nS1 A 3 3.0\nS1 B 1 4.0\nS1 B 2 5.0\n"
       "S1 B 3 6.0\nS2 A 3 7.0\nS2 A 2 8.0\nS2 A 1 9.0\nfindings 0\n"},
      {"a repeat two rows apart",
       {n(1), n(2), n(1), n(1), n(2), n(3), n(1), n(2), n(3)},
       "LB.SEQ",
       several + "AVAL at columns.AVAL.derivation [\"S1\" \"A\" 1] 2\n"},
      {"a repeat in the last run",
       {n(1), n(2), n(3), n(1), n(2), n(3), n(5), n(4), n(5)},
       "LB.SEQ",
       several + "AVAL at columns.AVAL.derivation [\"S2\" \"A\" 5] 2\n"},
      {"two missing sequences in one run",
       {none, n(2), none, n(1), n(2), n(3), n(1), n(2), n(3)},
       "LB.SEQ",
       failed +
           key_failure_json("keys[2]",
                            "{\"key\":[\"S1\",\"A\",null],\"row\":0},"
                            "{\"key\":[\"S1\",\"A\",null],\"row\":2}",
                            9, 2, 293) +
           key_failure_json("keys", "{\"key\":[\"S1\",\"A\",null],\"row\":0}", 8, 1, 294)},
      {"a missing sequence in each of two runs",
       {none, n(2), n(3), n(1), none, n(3), n(1), n(2), n(3)},
       "LB.SEQ",
       failed + key_failure_json("keys[2]",
                                 "{\"key\":[\"S1\",\"A\",null],\"row\":0},"
                                 "{\"key\":[\"S1\",\"B\",null],\"row\":4}",
                                 9, 2, 293)},
      {"a sequence a case makes repeat",
       {n(1), n(2), n(3), n(1), n(2), n(3), n(1), n(2), n(3)},
       "{case: [{when: \"LB.SEQ > 1\", then: \"2\"}, {when: \"LB.SEQ = 1\", then: \"1\"}]}",
       several + "LB.SEQ at columns.SEQ.derivation [\"S1\" \"A\" 2] 2\n"},
      {"a sequence a formula keeps distinct",
       {n(1), n(2), n(3), n(1), n(2), n(3), n(1), n(2), n(3)},
       "\"LB.SEQ * 2\"",
       doubled},
  };
  for (const Case& c : cases) {
    const std::vector<testing::InputRows> inputs{grouping_lab(subjects, tests, c.sequences),
                                                 grouping_subjects()};
    // AVAL is read in every case because it differs from record to record; without it, records
    // with a repeated key could merge and the run would succeed.
    EXPECT_EQ(testing::run_specification_every_way(
                  grouping_spec("  - {name: AVAL, type: float, derivation: LB.AVAL}\n", c.sequence),
                  inputs, grouping_result_text),
              c.expected)
        << c.shows;
  }
}


// Keys the key grain found distinct pass the output key check, and keys
// repeated by row templates, which the grain does not group, reach it and
// are named; whole and in chunks.
TEST(KeyGrouping, OutputKeyCheckNamesRepeatsTheGrainDoesNotGroup) {
  const auto t = grouping_text;
  const auto n = grouping_int;
  const std::string failed = "failed: failure 19\nfindings 0\n";
  // The four keys are distinct, so a repeat in the cases below can come only from the row
  // templates.
  const testing::InputRows lab =
      grouping_lab({t("S1"), t("S1"), t("S1"), t("S2")}, {t("A"), t("A"), t("B"), t("A")},
                   {n(1), n(2), n(1), n(1)});
  struct Case {
    const char* shows;
    std::string sequence;
    std::string columns;
    // None of these cases reads a column of SL, so the expected texts have no line about refused
    // chunks.
    std::string expected;
  };
  // Output rows follow the templates in order. Unfiltered, four records taken twice give eight
  // rows and four repeated keys, named at their first rows, 0 to 3. With the filters, the first
  // template keeps records 0, 2 and 3 as rows 0 to 2 and the second adds record 3 again as row 3,
  // so one of three distinct keys repeats and is named at row 2. The repeated rows agree on AVAL
  // and still stay apart.
  const Case cases[] = {
      {"distinct keys the grain made",
       "LB.SEQ",
       "  - {name: AVAL, type: float, derivation: LB.AVAL}\n",
       "USUBJID PARAMCD SEQ AVAL\nS1 A 1 1.0\nS1 A 2 2.0\nS1 B 1 3.0\nS2 A 1 4.0\n"
       "findings 0\n"},
      {"two templates over the same records",
       "LB.SEQ",
       "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"
       "rows:\n  - {id: first, dataset: LB}\n  - {id: again, dataset: LB}\n",
       failed + key_failure_json("keys",
                                 "{\"key\":[\"S1\",\"A\",1],\"row\":0},"
                                 "{\"key\":[\"S1\",\"A\",2],\"row\":1},"
                                 "{\"key\":[\"S1\",\"B\",1],\"row\":2},"
                                 "{\"key\":[\"S2\",\"A\",1],\"row\":3}",
                                 4, 4, 294, 8)},
      {"two templates whose filters keep one record twice",
       "LB.SEQ",
       "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"
       "rows:\n  - {id: firsts, dataset: LB, filter: \"LB.SEQ = 1\"}\n"
       "  - {id: second, dataset: LB, filter: \"LB.USUBJID = 'S2'\"}\n",
       failed + key_failure_json("keys", "{\"key\":[\"S2\",\"A\",1],\"row\":2}", 3, 1, 294, 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::run_specification_every_way(grouping_spec(c.columns, c.sequence),
                                                  {lab, grouping_subjects()}, grouping_result_text),
              c.expected)
        << c.shows;
  }
}

}  // namespace
}  // namespace quelt
