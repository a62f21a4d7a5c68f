#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/diagnostic/message_template.h"
#include "support/specification_execution.h"

namespace quelt {
namespace {

// LB holds one record per subject, so that a run over one of its records
// evaluates every column over one row, while the run over all of them
// evaluates each column over all the rows at once. SL holds the subjects'
// start dates, arms and doses; S4 has no record there, S2 one with every
// field missing.
std::vector<testing::InputRows> typed_column_inputs() {
  const auto t = [](const char* value) { return OwnedCell(std::string(value)); };
  const auto n = [](std::int64_t value) { return OwnedCell(value); };
  const auto x = [](double value) { return OwnedCell(value); };
  const auto d = [](std::uint16_t year, std::uint8_t month, std::uint8_t day) {
    return OwnedCell(CalendarDate{year, month, day});
  };
  const OwnedCell none{Missing{}};
  return {
      testing::InputRows{"LB",
                {{"USUBJID", ColumnType::Str},
                 {"LBSEQ", ColumnType::Int},
                 {"LBDTC", ColumnType::Str},
                 {"AVAL", ColumnType::Float},
                 {"LO", ColumnType::Float},
                 {"FL", ColumnType::Str}},
                {{t("S1"), t("S2"), t("S3"), t("S4"), t("S5"), t("S6")},
                 {n(1), none, n(-9'007'199'254'740'993), n(4), n(5), n(6)},
                 {t("2021-03-01"), t("2021-03"), none, t("2021-02-28"), t("2020"), t("2021-12-31")},
                 {x(1.5), x(-0.0), none, x(1e300), x(0.0), x(4.25)},
                 {x(1.5), none, x(0.0), x(-1e300), x(3.0), x(4.0)},
                 {t("Y"), t("Y "), none, t(""), t("N"), t("YY")}}},
      testing::InputRows{"SL",
                {{"USUBJID", ColumnType::Str},
                 {"TRTSDT", ColumnType::Date},
                 {"ARM", ColumnType::Str},
                 {"DOSE", ColumnType::Int}},
                {{t("S6"), t("S5"), t("S3"), t("S2"), t("S1")},
                 {d(2021, 1, 1), d(2020, 1, 1), d(2021, 3, 1), none, d(2021, 3, 1)},
                 {t(""), t("B"), t("A"), none, t("A")},
                 {n(0), n(10), n(-1), none, n(5)}}},
  };
}

// The specification of LB keyed by subject with `columns` after USUBJID.
std::string typed_columns_spec(std::string_view columns) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID]\n"
         "input:\n  LB: {path: lb.csv}\n  SL: {path: sl.csv, key: [USUBJID]}\n"
         "base: LB\ncolumns:\n  - {name: USUBJID, type: str, derivation: LB.USUBJID}\n" +
         std::string(columns);
}

// A run's text with its handler lines sorted, the other lines in order.
std::string typed_run_sorted_handlers(const std::string& text) {
  std::istringstream in(text);
  std::string kept;
  std::vector<std::string> handlers;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("handler ")) {
      handlers.push_back(line);
    } else {
      kept += line + "\n";
    }
  }
  std::sort(handlers.begin(), handlers.end());
  for (const std::string& line : handlers) kept += line + "\n";
  return kept;
}

// The run's text; a cell that failed adds a line after the failure with
// its diagnostic's message, which names the value it failed at.
std::string typed_run_text(const std::string& yaml, const std::vector<testing::InputRows>& inputs) {
  auto plan = testing::engine_plan_of_text(yaml, inputs);
  if (!plan) return "refused: " + plan.error();
  const ExecutionResult result = testing::execute_engine_plan(*plan, inputs);
  std::string text = testing::execution_result_text(*plan, result);
  if (!result.outcome) {
    if (const auto* cell = result.outcome.error().get_if<execution_failure::Cell>()) {
      text.insert(text.find('\n') + 1, "cell " + diagnostic_message(cell->diagnostic) + "\n");
    }
  }
  return text;
}

// The specification run over LB's records one at a time, each run over
// one record (a batch of one row, which the row evaluator answers): the
// header once, the records' rows in LB order, the findings and the handler
// counts summed by name, sorted; or the first failing record's failure,
// with the findings and handler counts summed up to and with it.
std::string typed_run_one_row_at_a_time(const std::string& yaml,
                                        const std::vector<testing::InputRows>& inputs) {
  std::string header;
  std::string rows;
  std::uint64_t findings = 0;
  std::map<std::string, std::uint64_t> handlers;
  const std::uint64_t records = inputs.front().columns.front().size();
  for (std::uint64_t record = 0; record < records; ++record) {
    std::vector<testing::InputRows> one = inputs;
    for (std::vector<OwnedCell>& column : one.front().columns) column = {column[record]};
    const std::string run = typed_run_text(yaml, one);
    // A failing record ends the run there, as it ends the whole run.
    const bool failed = run.starts_with("failed: ");
    if (failed) {
      header.clear();
      rows.clear();
    }
    std::istringstream in(run);
    if (!failed) std::getline(in, header);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("handler ")) {
        const std::size_t space = line.rfind(' ');
        handlers[line.substr(0, space)] += std::stoull(line.substr(space + 1));
      } else if (line.starts_with("findings ")) {
        findings += std::stoull(line.substr(9));
      } else {
        rows += line + "\n";
      }
    }
    if (failed) break;
  }
  std::string text = (header.empty() ? "" : header + "\n") + rows + "findings " +
                     std::to_string(findings) + "\n";
  for (const auto& [name, count] : handlers) text += name + " " + std::to_string(count) + "\n";
  return text;
}

// The typed column paths answer as the row evaluator does: the run over all
// the records at once reads alike one record at a time, over missing cells,
// partial dates, subjects without a record or with one of missing fields,
// empty texts and integer and float edge values.
TEST(TypedColumns, WholeColumnsAnswerAsRowsOneAtATime) {
  struct Case {
    const char* shows;
    std::string columns;
    std::string expected;
  };
  const Case cases[] = {
      {"source reads of every kind",
       "  - {name: SEQ, type: int, derivation: LB.LBSEQ}\n"
       "  - {name: DTC, type: str, derivation: LB.LBDTC}\n"
       "  - {name: AVAL, type: float, derivation: LB.AVAL}\n",
       "USUBJID SEQ DTC AVAL\nS1 1 2021-03-01 1.5\nS2 . 2021-03 -0.0\n"
       "S3 -9007199254740993 . .\nS4 4 2021-02-28 1e300\nS5 5 2020 0.0\nS6 6 2021-12-31 4.25\n"
       "findings 0\n"},
      {"joined fields of every kind, one subject without a record, text conditions",
       "  - {name: TRTSDT, type: date, derivation: SL.TRTSDT}\n"
       "  - {name: ARM, type: str, derivation: SL.ARM}\n"
       "  - {name: DOSE, type: int, derivation: SL.DOSE}\n"
       "  - name: ARMA\n    type: str\n    derivation:\n      case:\n"
       "        - {when: \"ARM = 'A'\", then: \"'Y'\"}\n"
       "        - {when: \"ARM < 'B'\", then: \"'LT'\"}\n"
       "        - {otherwise: \"'N'\"}\n",
       "USUBJID TRTSDT ARM DOSE ARMA\nS1 2021-3-1 A 5 Y\nS2 . . . N\nS3 2021-3-1 A -1 Y\n"
       "S4 . . . N\nS5 2020-1-1 B 10 N\nS6 2021-1-1  0 LT\nfindings 0\n"
       "handler columns.ARM.derivation.source.absent 1\n"
       "handler columns.DOSE.derivation.source.absent 1\n"
       "handler columns.TRTSDT.derivation.source.absent 1\n"},
      {"study days and differences of imputed and missing dates",
       "  - {name: TRTSDT, type: date, derivation: SL.TRTSDT}\n"
       "  - name: ADT\n    type: date\n"
       "    derivation: {impute: {type: date, source: LB.LBDTC, month: 1, day: first}}\n"
       "  - name: ADY\n    type: int\n"
       "    derivation: {study_day: {source: ADT, reference: TRTSDT}}\n"
       "  - name: MONTHS\n    type: int\n"
       "    derivation: {diff: {type: date, start: TRTSDT, end: ADT, unit: month}}\n"
       "  - name: ADTF\n    type: str\n"
       "    derivation: {imputation_flag: {source: ADT, part: date}}\n",
       "USUBJID TRTSDT ADT ADY MONTHS ADTF\nS1 2021-3-1 2021-3-1 1 0 .\nS2 . 2021-3-1 . . D\n"
       "S3 2021-3-1 . . . .\nS4 . 2021-2-28 . . .\nS5 2020-1-1 2020-1-1 1 0 M\n"
       "S6 2021-1-1 2021-12-31 365 11 .\nfindings 0\n"
       "handler columns.ADT.derivation.impute.missing 1\n"
       "handler columns.TRTSDT.derivation.source.absent 1\n"},
      {"conditions and arithmetic over floats, missing operands and overflow",
       "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"
       "  - name: FLAG\n    type: str\n    derivation:\n      case:\n"
       "        - {when: \"AVAL < LB.LO\", then: \"'LOW'\"}\n"
       "        - {when: \"AVAL >= LB.LO\", then: \"'NORMAL'\"}\n"
       "  - {name: DIFF, type: float, derivation: \"-(AVAL - LB.LO) * 2\"}\n"
       "  - {name: RATIO, type: float, derivation: \"100 * AVAL / LB.LO\"}\n"
       "  - {name: SQUARE, type: float, derivation: \"AVAL * AVAL\"}\n"
       "  - name: BAND\n    type: str\n    derivation:\n"
       "      {case: [{when: \"AVAL > 1\", then: \"'HIGH'\"}, {otherwise: \"''\"}]}\n",
       "USUBJID AVAL FLAG DIFF RATIO SQUARE BAND\nS1 1.5 NORMAL -0.0 100.0 2.25 HIGH\n"
       "S2 -0.0 . . . 0.0 \nS3 . . . . . \nS4 1e300 NORMAL -4e300 -100.0 . HIGH\n"
       "S5 0.0 LOW 6.0 0.0 0.0 \nS6 4.25 NORMAL -0.5 106.25 18.0625 HIGH\nfindings 0\n"},
      {"text conditions over a source and a frame column: missing and empty texts, texts "
       "differing in trailing bytes, lists with NULL, no branch taken",
       "  - {name: FL, type: str, derivation: LB.FL}\n"
       "  - name: SRC\n    type: str\n    derivation:\n      case:\n"
       "        - {when: \"LB.FL = 'Y'\", then: \"'EQ'\"}\n"
       "        - {when: \"LB.FL IN ('', 'N')\", then: \"'IN'\"}\n"
       "        - {when: \"LB.FL <> 'YY'\", then: \"'NE'\"}\n"
       "        - {otherwise: \"'NONE'\"}\n"
       "  - name: FRM\n    type: str\n    derivation:\n      case:\n"
       "        - {when: \"FL IN ('YY', NULL)\", then: \"'A'\"}\n"
       "        - {when: \"FL NOT IN ('Y', 'N')\", then: \"'B'\"}\n"
       "        - {when: \"FL >= 'Y'\", then: \"'C'\"}\n",
       "USUBJID FL SRC FRM\nS1 Y EQ C\nS2 Y  NE B\nS3 . NONE .\nS4  IN B\nS5 N IN .\n"
       "S6 YY NONE A\nfindings 0\n"},
      {"overlapping conditions, all unknown for some rows, and branch values over missing "
       "operands",
       "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"
       "  - name: CHG\n    type: float\n    derivation:\n      case:\n"
       "        - {when: \"AVAL >= LB.LO\", then: \"AVAL - LB.LO\"}\n"
       "        - {when: \"AVAL >= 0 OR AVAL > LB.LO\", then: \"AVAL * LB.LO\"}\n"
       "        - {when: \"LB.FL = 'Y ' AND AVAL < 0\", then: \"LB.LO\"}\n"
       "  - {name: PCT, type: float, derivation: \"100 * CHG / LB.LO\"}\n",
       "USUBJID AVAL CHG PCT\nS1 1.5 0.0 0.0\nS2 -0.0 . .\nS3 . . .\n"
       "S4 1e300 2e300 -200.0\nS5 0.0 0.0 0.0\nS6 4.25 0.25 6.25\nfindings 0\n"},
      {"lists over integers with NULL listed, and a list over a joined field",
       "  - name: INS\n    type: str\n    derivation:\n      case:\n"
       "        - {when: \"LB.LBSEQ IN (1, 5, NULL)\", then: \"'Y'\"}\n"
       "        - {when: \"SL.DOSE NOT IN (10, 0)\", then: \"'N'\"}\n"
       "        - {otherwise: \"'O'\"}\n",
       "USUBJID INS\nS1 Y\nS2 O\nS3 N\nS4 O\nS5 Y\nS6 O\nfindings 0\n"},
      {"a list item that fails on some rows",
       "  - name: INS\n    type: str\n    derivation:\n"
       "      case: [{when: \"LB.LBSEQ IN (4, 10 / LB.AVAL)\", then: \"'Y'\"}]\n",
       "failed: failure 0\nfindings 0\n"},
      {"a zero divisor",
       "  - {name: INVERSE, type: float, derivation: \"1 / LB.AVAL\"}\n",
       "failed: failure 5\nfindings 0\n"},
  };
  const std::vector<testing::InputRows> inputs = typed_column_inputs();
  for (const Case& c : cases) {
    const std::string yaml = typed_columns_spec(c.columns);
    const std::string whole =
        typed_run_sorted_handlers(typed_run_text(yaml, inputs));
    EXPECT_EQ(whole, c.expected) << c.shows;
    EXPECT_EQ(whole, typed_run_one_row_at_a_time(yaml, inputs)) << c.shows;
  }
}


// LB with one record per collection text (null for a missing cell) and a
// lower bound on most of them; SL gives every subject the same start date.
std::vector<testing::InputRows> collected_text_inputs(const std::vector<const char*>& texts) {
  const auto t = [](const char* value) { return OwnedCell(std::string(value)); };
  const auto d = [](std::uint16_t year, std::uint8_t month, std::uint8_t day) {
    return OwnedCell(CalendarDate{year, month, day});
  };
  const OwnedCell none{Missing{}};
  testing::InputRows lb{"LB", {{"USUBJID", ColumnType::Str}, {"LBDTC", ColumnType::Str},
                               {"LO", ColumnType::Date}}, {{}, {}, {}}};
  testing::InputRows sl{"SL", {{"USUBJID", ColumnType::Str}, {"TRTSDT", ColumnType::Date}},
                        {{}, {}}};
  for (std::size_t index = 0; index < texts.size(); ++index) {
    const std::string subject = "S" + std::to_string(10 + index);
    lb.columns[0].push_back(t(subject.c_str()));
    lb.columns[1].push_back(texts[index] == nullptr ? none : t(texts[index]));
    lb.columns[2].push_back(index % 4 == 0 ? none : d(2021, 3, static_cast<std::uint8_t>(16 + index)));
    sl.columns[0].push_back(t(subject.c_str()));
    sl.columns[1].push_back(d(2021, 3, 1));
  }
  return {lb, sl};
}

// Imputed dates, their flags and precisions, to_date and the study day
// over them read alike whether the whole column is read at once (complete
// date texts straight into a date column, the other texts row by row) or
// one record at a time: the dates, their collected precisions, the missing
// cells, the handler counts and the first failure.
TEST(TypedColumns, DateTextsOfEveryShapeAnswerAsRowsOneAtATime) {
  // Complete dates (one repeated), partial dates (one repeated), a date
  // with a time and a missing cell.
  const std::vector<const char*> shapes = {
      "2021-03-01", "2021-03-01", "2024-02-29", "2021-03",    "2021",
      "2021---15",  "2021-03-01T10:30", nullptr, "2021-12-31", "2021-03"};
  // The same followed by texts that are no date, most of them ten bytes.
  std::vector<const char*> with_invalid = shapes;
  for (const char* text :
       {"2023-02-30", "2023-13-01", "", "  ", "2021-3-01", "2021-03-1 ", "0000-01-01"}) {
    with_invalid.push_back(text);
  }
  const std::vector<const char*> complete = {"2021-03-01", "2020-02-29", "2021-12-31"};
  struct Case {
    const char* shows;
    const std::vector<const char*>& texts;
    std::string columns;
    std::string expected;
  };
  const std::string adt =
      "  - name: ADT\n    type: date\n"
      "    derivation: {impute: {type: date, source: LB.LBDTC, month: 1, day: first}}\n";
  const std::string flag =
      "  - {name: ADTF, type: str, derivation: {imputation_flag: {source: ADT, part: date}}}\n";
  const Case cases[] = {
      {"impute, its flag and precision, to_date and the study day", shapes,
       adt + flag +
           "  - {name: ADTP, derivation: {precision: {source: ADT, type: date}}}\n"
           "  - {name: TODT, type: date, derivation: {to_date: {source: LB.LBDTC}}}\n"
           "  - {name: TRTSDT, type: date, derivation: SL.TRTSDT}\n"
           "  - name: ADY\n    type: int\n"
           "    derivation: {study_day: {source: ADT, reference: TRTSDT}}\n",
       "USUBJID ADT ADTF ADTP TODT TRTSDT ADY\n"
       "S10 2021-3-1 . day 2021-3-1 2021-3-1 1\nS11 2021-3-1 . day 2021-3-1 2021-3-1 1\n"
       "S12 2024-2-29 . day 2024-2-29 2021-3-1 1096\nS13 2021-3-1 D month . 2021-3-1 1\n"
       "S14 2021-1-1 M year . 2021-3-1 -59\nS15 2021-1-1 M year . 2021-3-1 -59\n"
       "S16 2021-3-1 . day 2021-3-1 2021-3-1 1\nS17 . . . . 2021-3-1 .\n"
       "S18 2021-12-31 . day 2021-12-31 2021-3-1 306\nS19 2021-3-1 D month . 2021-3-1 1\n"
       "findings 0\nhandler columns.ADT.derivation.impute.missing 1\n"
       "handler columns.ADTP.derivation.precision.missing 1\n"
       "handler columns.TODT.derivation.to_date.partial 4\n"},
      {"complete dates only", complete, adt + flag,
       "USUBJID ADT ADTF\nS10 2021-3-1 .\nS11 2020-2-29 .\nS12 2021-12-31 .\nfindings 0\n"},
      {"a fallback for a missing text and a bound for partial ones", shapes,
       "  - {name: LO, type: date, derivation: LB.LO}\n"
       "  - name: ADT\n    type: date\n"
       "    derivation: {impute: {type: date, source: LB.LBDTC, day: last, fallback: LO}}\n"
       "  - name: ADTB\n    type: date\n"
       "    derivation: {impute: {type: date, source: LB.LBDTC, month: 6, day: 15, "
       "not_before: LO}}\n"
       "  - {name: ADTBF, type: str, derivation: {imputation_flag: {source: ADTB, part: date}}}\n",
       "USUBJID LO ADT ADTB ADTBF\nS10 . 2021-3-1 2021-3-1 .\n"
       "S11 2021-3-17 2021-3-1 2021-3-1 .\nS12 2021-3-18 2024-2-29 2024-2-29 .\n"
       "S13 2021-3-19 2021-3-31 2021-3-19 D\nS14 . . 2021-6-15 M\nS15 2021-3-21 . 2021-6-15 M\n"
       "S16 2021-3-22 2021-3-1 2021-3-1 .\nS17 2021-3-23 2021-3-23 . .\n"
       "S18 . 2021-12-31 2021-12-31 .\nS19 2021-3-25 2021-3-31 2021-3-25 D\nfindings 0\n"
       "handler columns.ADT.derivation.impute.fallback 1\n"
       "handler columns.ADTB.derivation.impute.missing 1\n"},
      {"texts that are no date, with a substitute", with_invalid,
       "  - name: ADT\n    type: date\n"
       "    derivation: {impute: {type: date, source: LB.LBDTC, month: 1, day: first, "
       "invalid: null}}\n" +
           flag,
       "USUBJID ADT ADTF\nS10 2021-3-1 .\nS11 2021-3-1 .\nS12 2024-2-29 .\nS13 2021-3-1 D\n"
       "S14 2021-1-1 M\nS15 2021-1-1 M\nS16 2021-3-1 .\nS17 . .\nS18 2021-12-31 .\n"
       "S19 2021-3-1 D\nS20 . .\nS21 . .\nS22 . .\nS23 . .\nS24 . .\nS25 . .\nS26 . .\n"
       "findings 0\nhandler columns.ADT.derivation.impute.invalid 7\n"
       "handler columns.ADT.derivation.impute.missing 1\n"},
      {"texts that are no date, without a substitute", with_invalid, adt,
       "failed: failure 2\ncell impute reads '2023-02-30', which is not valid date text\n"
       "findings 0\nhandler columns.ADT.derivation.impute.missing 1\n"},
      {"to_date of texts that are no date", with_invalid,
       "  - {name: TODT, type: date, derivation: {to_date: {source: LB.LBDTC}}}\n",
       "failed: failure 2\ncell to_date reads '2023-02-30', which is not valid date text\n"
       "findings 0\nhandler columns.TODT.derivation.to_date.partial 4\n"},
  };
  for (const Case& c : cases) {
    const std::vector<testing::InputRows> inputs = collected_text_inputs(c.texts);
    const std::string yaml = typed_columns_spec(c.columns);
    const std::string whole = typed_run_sorted_handlers(typed_run_text(yaml, inputs));
    EXPECT_EQ(whole, c.expected) << c.shows;
    EXPECT_EQ(whole, typed_run_one_row_at_a_time(yaml, inputs)) << c.shows;
  }
}

// 150 LB records (two full words of rows and a partial one), one subject
// each, in three groups of 50. AVAL and the bounds LO and HI are missing or
// NaN on scattered rows, and AVAL is 100 throughout rows 64 to 127, so that
// a condition takes every row of a word or none of it. SL gives most
// subjects a start date; a few have none or no record at all.
std::vector<testing::InputRows> truth_word_inputs() {
  const auto t = [](const std::string& value) { return OwnedCell(value); };
  const auto x = [](double value) { return OwnedCell(value); };
  const auto d = [](std::uint8_t month, std::uint8_t day) {
    return OwnedCell(CalendarDate{2021, month, day});
  };
  const OwnedCell none{Missing{}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  testing::InputRows lb{"LB",
                        {{"USUBJID", ColumnType::Str},
                         {"GRP", ColumnType::Str},
                         {"ADT", ColumnType::Date},
                         {"AVAL", ColumnType::Float},
                         {"LO", ColumnType::Float},
                         {"HI", ColumnType::Float},
                         {"FL", ColumnType::Str}},
                        {{}, {}, {}, {}, {}, {}, {}}};
  testing::InputRows sl{"SL", {{"USUBJID", ColumnType::Str}, {"TRTSDT", ColumnType::Date}},
                        {{}, {}}};
  for (int i = 0; i < 150; ++i) {
    const std::string subject = "S" + std::to_string(1000 + i);
    std::vector<std::vector<OwnedCell>>& c = lb.columns;
    c[0].push_back(t(subject));
    c[1].push_back(t("G" + std::to_string(i / 50)));
    c[2].push_back(i % 6 == 0 ? none : d(static_cast<std::uint8_t>(1 + i % 5), 10));
    if (i >= 64 && i < 128) {
      c[3].push_back(x(100.0));
    } else {
      c[3].push_back(i % 7 == 0 ? none : i % 11 == 0 ? x(nan) : x(i % 13 - 4.0));
    }
    c[4].push_back(i % 5 == 0 ? none : x(0.0));
    c[5].push_back(i % 9 == 0 ? none : i % 17 == 0 ? x(nan) : x(5.0));
    c[6].push_back(i % 3 == 0 ? t("Y") : i % 3 == 1 ? t("N") : none);
    if (i % 10 == 3) continue;
    sl.columns[0].push_back(t(subject));
    sl.columns[1].push_back(i % 4 == 0 ? none : d(3, 1));
  }
  return {lb, sl};
}

// Conditions over floats, dates and texts answer as the row evaluator does
// over a batch longer than a word, missing and NaN operands on either side
// of a comparison, AND, OR and NOT over unknown answers, branches that
// take every row of a word or none of it, and a part answered row by row
// (arithmetic, a zero divisor the row evaluator never reaches) under AND
// and OR; source fields in the fixed columns, frame columns in the table
// of conditions. An aggregate filter keeps the rows a case column over the
// same condition marks. Branch texts are short, and longer than 16 bytes.
TEST(TypedColumns, ThreeValuedConditionsAnswerAsRowsOneAtATime) {
  const char* const conditions[] = {
      "AVAL < LO",
      "HI < AVAL",
      "NOT AVAL >= LO",
      "AVAL < LO OR AVAL > HI",
      "NOT (AVAL < LO OR AVAL > HI)",
      "AVAL >= LO AND NOT AVAL > HI",
      "FL = 'Y' OR AVAL = 100",
      "NOT (FL = 'N' AND HI IS NULL)",
      "AVAL IS NOT NULL AND ADT > TRTSDT",
      "ADT <= TRTSDT OR AVAL + 1 > HI",
      "NOT (AVAL * 2 >= HI) AND FL <> 'N'",
  };
  const std::size_t count = std::size(conditions);
  // Each condition decides a case column, its negation a second branch,
  // so that an unknown answer (neither branch) shows.
  std::string columns =
      "  - {name: GRP, type: str, derivation: LB.GRP}\n"
      "  - {name: TRTSDT, type: date, derivation: SL.TRTSDT}\n"
      "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"
      "  - {name: LO, type: float, derivation: LB.LO}\n"
      "  - {name: HI, type: float, derivation: LB.HI}\n"
      "  - {name: FL, type: str, derivation: LB.FL}\n"
      "  - {name: ADT, type: date, derivation: LB.ADT}\n"
      "  - name: ANRIND\n    type: str\n    derivation:\n      case:\n"
      "        - {when: \"AVAL < LB.LO\", then: \"'LOW'\"}\n"
      "        - {when: \"AVAL > LB.HI\", then: \"'HIGH'\"}\n"
      "        - {when: \"AVAL >= LB.LO\", then: \"'NORMAL'\"}\n"
      "  - name: CHG\n    type: float\n    derivation:\n"
      "      case: [{when: \"LB.ADT > TRTSDT\", then: \"AVAL - LB.HI\"}]\n"
      "  - {name: PCHG, type: float, derivation: \"100 * CHG / LB.HI\"}\n"
      "  - name: BOUND\n    type: str\n    derivation:\n"
      "      case: [{when: \"AVAL > HI\", then: \"'ABOVE_THE_UPPER_BOUND'\"}, "
      "{when: \"AVAL <= HI\", then: \"'IN'\"}]\n";
  for (std::size_t k = 0; k < count; ++k) {
    const std::string n = std::to_string(k);
    const std::string condition = conditions[k];
    columns += "  - name: H" + n + "\n    type: str\n    derivation:\n      case:\n" +
               "        - {when: \"" + condition + "\", then: \"'T'\"}\n" +
               "        - {when: \"NOT (" + condition + ")\", then: \"'F'\"}\n";
  }
  const std::vector<testing::InputRows> inputs = truth_word_inputs();
  const std::string yaml = typed_columns_spec(columns);
  const std::string whole = typed_run_sorted_handlers(typed_run_text(yaml, inputs));
  ASSERT_TRUE(whole.starts_with("USUBJID ")) << whole;
  EXPECT_EQ(whole, typed_run_one_row_at_a_time(yaml, inputs));

  // An aggregate over each condition as its filter keeps the rows the
  // condition's case column marks.
  std::string aggregates;
  for (std::size_t k = 0; k < count; ++k) {
    const std::string n = std::to_string(k);
    const std::string filters[] = {conditions[k], "H" + n + " = 'T'"};
    for (std::size_t side = 0; side < 2; ++side) {
      aggregates += "  - name: " + std::string(side == 0 ? "F" : "M") + n +
                    "\n    type: float\n    derivation:\n" +
                    "      aggregate: {group_by: [GRP], filter: \"" + filters[side] +
                    "\", expr: \"MAX(AVAL)\"}\n";
    }
  }
  const std::string run = typed_run_text(typed_columns_spec(columns + aggregates), inputs);
  std::istringstream lines(run);
  std::string line;
  std::getline(lines, line);
  std::vector<std::string> names;
  {
    std::istringstream words(line);
    for (std::string word; words >> word;) names.push_back(word);
  }
  ASSERT_EQ(names.size(), 12 + 3 * count) << run;
  std::size_t rows = 0;
  while (std::getline(lines, line) && !line.starts_with("handler ") &&
         !line.starts_with("findings ")) {
    std::istringstream words(line);
    std::vector<std::string> cells;
    for (std::string word; words >> word;) cells.push_back(word);
    ASSERT_EQ(cells.size(), names.size()) << line;
    const std::size_t first = names.size() - 2 * count;
    for (std::size_t k = 0; k < count; ++k) {
      EXPECT_EQ(cells[first + 2 * k], cells[first + 2 * k + 1]) << conditions[k] << "\n" << line;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 150U);
}
}  // namespace
}  // namespace quelt
