#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/specification_execution.h"

namespace quelt {
namespace {

// LB of 150 rows, N its row number. T is missing on some rows and empty on
// others, of varying length; SEQ and AVAL are missing on rows of their own
// patterns; M is present only on the first 70 rows. The patterns spread
// missing entries over several validity words.
constexpr std::uint64_t kSourceRunRows = 150;

bool source_run_text_missing(std::uint64_t row) { return row % 7 == 3; }
bool source_run_text_empty(std::uint64_t row) { return row % 13 == 5; }
std::string source_run_text(std::uint64_t row) {
  return "t" + std::string(row % 5, 'x') + std::to_string(row);
}
bool source_run_seq_missing(std::uint64_t row) { return row % 11 == 2; }
bool source_run_aval_missing(std::uint64_t row) { return row % 5 == 1; }

std::vector<testing::InputRows> source_run_inputs() {
  testing::InputRows lab{"LB",
                         {{"N", ColumnType::Int},
                          {"T", ColumnType::Str},
                          {"SEQ", ColumnType::Int},
                          {"AVAL", ColumnType::Float},
                          {"M", ColumnType::Str}},
                         std::vector<std::vector<OwnedCell>>(5)};
  for (std::uint64_t row = 0; row < kSourceRunRows; ++row) {
    const auto signed_row = static_cast<std::int64_t>(row);
    lab.columns[0].emplace_back(signed_row);
    if (source_run_text_missing(row)) {
      lab.columns[1].emplace_back(Missing{});
    } else {
      lab.columns[1].emplace_back(source_run_text_empty(row) ? std::string() : source_run_text(row));
    }
    lab.columns[2].push_back(source_run_seq_missing(row) ? OwnedCell(Missing{})
                                                         : OwnedCell(signed_row * 3));
    lab.columns[3].push_back(source_run_aval_missing(row) ? OwnedCell(Missing{})
                                                          : OwnedCell(static_cast<double>(row) + 0.5));
    lab.columns[4].push_back(row < 70 ? OwnedCell(std::string("m")) : OwnedCell(Missing{}));
  }
  return {lab};
}

// The output row of LB row `row`, written from the patterns above.
std::string source_run_expected_row(std::uint64_t row) {
  std::string text = std::to_string(row) + " ";
  if (source_run_text_missing(row)) {
    text += ".";
  } else if (!source_run_text_empty(row)) {
    text += source_run_text(row);
  }
  text += " " + (source_run_seq_missing(row) ? std::string(".") : std::to_string(row * 3));
  text += " " + (source_run_aval_missing(row) ? std::string(".") : std::to_string(row) + ".5");
  text += std::string(" ") + (row < 70 ? "m" : ".");
  return text + "\n";
}

// Plain reads of the base's fields, over every row, over a base filtered to
// a run of rows that starts within the first validity word or past it, and
// over a base filtered to rows that do not follow one another: each row
// reads its own record's values, missing and empty texts kept apart, in
// every way the run can be made (whole, in chunks, columns reordered).
TEST(SourceColumnRuns, PlainReadsGiveEachRowItsRecordWhateverRowsTheBaseKeeps) {
  struct Case {
    const char* shows;
    const char* filter;
    bool (*kept)(std::uint64_t row);
  };
  const Case cases[] = {
      {"every row", "", [](std::uint64_t) { return true; }},
      {"a run from row 3", "filter: \"LB.N >= 3\"\n", [](std::uint64_t row) { return row >= 3; }},
      {"a run from row 70, past the first word", "filter: \"LB.N >= 70\"\n",
       [](std::uint64_t row) { return row >= 70; }},
      {"a run ending before the last row", "filter: \"LB.N >= 5 and LB.N < 131\"\n",
       [](std::uint64_t row) { return row >= 5 && row < 131; }},
      {"rows with gaps", "filter: \"(LB.N < 1 or LB.N > 1) and (LB.N < 100 or LB.N > 100)\"\n",
       [](std::uint64_t row) { return row != 1 && row != 100; }},
  };
  const std::vector<testing::InputRows> inputs = source_run_inputs();
  for (const Case& c : cases) {
    const std::string yaml =
        "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [N]\n"
        "input:\n  LB: {path: lb.csv}\nbase: LB\n" +
        std::string(c.filter) +
        "columns:\n"
        "  - {name: N, type: int, derivation: LB.N}\n"
        "  - {name: T, type: str, derivation: LB.T}\n"
        "  - {name: SEQ, type: int, derivation: LB.SEQ}\n"
        "  - {name: AVAL, type: float, derivation: LB.AVAL}\n"
        "  - {name: M, type: str, derivation: LB.M}\n";
    std::string rows;
    for (std::uint64_t row = 0; row < kSourceRunRows; ++row) {
      if (c.kept(row)) rows += source_run_expected_row(row);
    }
    const std::string expected = "N T SEQ AVAL M\n" + rows + "findings 0\n";
    EXPECT_EQ(testing::run_specification_every_way(yaml, inputs), expected) << c.shows;
  }
}

}  // namespace
}  // namespace quelt
