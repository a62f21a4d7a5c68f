#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/specification_execution.h"

namespace quelt {
namespace {

// Two subjects of four records each, so that every group holds several rows
// and its filter is answered over the group's rows at once. SL holds the
// start dates; S2 has none.
std::vector<testing::InputRows> aggregate_filter_inputs() {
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
                 {"ADT", ColumnType::Date},
                 {"AVAL", ColumnType::Float},
                 {"FL", ColumnType::Str}},
                {{t("S1"), t("S1"), t("S1"), t("S1"), t("S2"), t("S2"), t("S2"), t("S2")},
                 {n(1), n(2), n(3), n(4), n(1), n(2), n(3), n(4)},
                 {d(2021, 2, 1), d(2021, 3, 1), d(2021, 4, 1), none, d(2021, 1, 1), d(2021, 2, 1),
                  none, d(2021, 3, 1)},
                 {x(9.0), x(5.0), x(7.0), x(100.0), x(3.0), none, x(8.0), x(6.0)},
                 {t("Y"), t(""), none, t("Y"), t("N"), t("Y"), t("Y"), t("y")}}},
      testing::InputRows{"SL",
                {{"USUBJID", ColumnType::Str}, {"TRTSDT", ColumnType::Date}},
                {{t("S1"), t("S2")}, {d(2021, 3, 1), none}}},
  };
}

// LB keyed by subject and sequence with the subject's start date, its
// analysis date and value, and the aggregate MAX(AVAL) per subject over
// the rows `filter` keeps.
std::string aggregate_filter_spec(std::string_view filter) {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID, LBSEQ]\n"
         "input:\n  LB: {path: lb.csv}\n  SL: {path: sl.csv, key: [USUBJID]}\n"
         "base: LB\ncolumns:\n  - {name: USUBJID, type: str, derivation: LB.USUBJID}\n"
         "  - {name: LBSEQ, type: int, derivation: LB.LBSEQ}\n"
         "  - {name: TRTSDT, type: date, derivation: SL.TRTSDT}\n"
         "  - {name: ADT, type: date, derivation: LB.ADT}\n"
         "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"
         "  - {name: FL, type: str, derivation: LB.FL}\n"
         "  - name: TOP\n    type: float\n    derivation:\n"
         "      aggregate: {group_by: [USUBJID], filter: \"" +
         std::string(filter) + "\", expr: \"MAX(AVAL)\"}\n";
}

// An aggregate filter over typed frame columns keeps the rows the row
// evaluator keeps: a missing operand is unknown and drops the row, under a
// negation too; equal values, float bounds, text comparisons and lists of
// texts, NULL among them.
TEST(AggregateFilterColumns, TypedFiltersKeepTheRowsOfTheRowEvaluator) {
  struct Case {
    const char* filter;
    const char* tops;  // TOP of S1's rows, then of S2's
  };
  const Case cases[] = {
      {"ADT > TRTSDT", "7.0 ."},
      {"ADT >= TRTSDT", "7.0 ."},
      {"ADT = TRTSDT", "5.0 ."},
      {"NOT ADT > TRTSDT", "9.0 ."},
      {"ADT <= ADT", "9.0 6.0"},
      {"AVAL < 8", "7.0 6.0"},
      {"NOT AVAL >= 8", "7.0 6.0"},
      {"AVAL <> 100", "9.0 8.0"},
      {"FL = 'Y'", "100.0 8.0"},
      {"FL > 'N'", "100.0 8.0"},
      {"FL <> 'Y'", "5.0 6.0"},
      {"NOT FL = ''", "100.0 8.0"},
      {"FL IN ('', 'N')", "5.0 3.0"},
      {"FL IN ('y', NULL)", ". 6.0"},
      {"FL NOT IN ('Y', NULL)", ". ."},
  };
  const std::vector<testing::InputRows> inputs = aggregate_filter_inputs();
  for (const Case& c : cases) {
    const std::string run =
        testing::run_specification_text(aggregate_filter_spec(c.filter), inputs);
    std::size_t line_start = run.find('\n') + 1;
    std::vector<std::string> seen;
    while (line_start < run.size()) {
      const std::size_t line_end = run.find('\n', line_start);
      const std::string line = run.substr(line_start, line_end - line_start);
      if (line.starts_with("findings") || line.starts_with("handler")) break;
      seen.push_back(line.substr(line.rfind(' ') + 1));
      line_start = line_end + 1;
    }
    ASSERT_EQ(seen.size(), 8U) << c.filter << "\n" << run;
    for (std::size_t row = 1; row < 4; ++row) EXPECT_EQ(seen[row], seen[0]) << c.filter;
    for (std::size_t row = 5; row < 8; ++row) EXPECT_EQ(seen[row], seen[4]) << c.filter;
    EXPECT_EQ(seen[0] + " " + seen[4], c.tops) << c.filter << "\n" << run;
  }
}

}  // namespace
}  // namespace quelt
