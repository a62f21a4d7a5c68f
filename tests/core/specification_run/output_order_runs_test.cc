#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/specification_execution.h"

namespace quelt {
namespace {

// Nine records whose keys meet the cases of an output order: texts of
// different lengths with long common prefixes, an empty and a missing text,
// equal keys (the records are listed out of the order of any key, so that a
// tie shows whether it keeps its earlier order), -0.0 beside 0.0, huge
// floats, a NaN (read as missing) and missing dates and integers.
std::vector<testing::InputRows> ordered_output_inputs() {
  const auto t = [](const char* value) { return OwnedCell(std::string(value)); };
  const auto n = [](std::int64_t value) { return OwnedCell(value); };
  const auto x = [](double value) { return OwnedCell(value); };
  const auto d = [](std::uint16_t year, std::uint8_t month, std::uint8_t day) {
    return OwnedCell(CalendarDate{year, month, day});
  };
  const OwnedCell none{Missing{}};
  return {testing::InputRows{
      "LB",
      {{"ID", ColumnType::Str},
       {"TXT", ColumnType::Str},
       {"NUM", ColumnType::Float},
       {"DT", ColumnType::Date},
       {"GRP", ColumnType::Int}},
      {{t("r1"), t("r2"), t("r3"), t("r4"), t("r5"), t("r6"), t("r7"), t("r8"), t("r9")},
       {t("SUBJ-0001-abcdefghij"), t("SUBJ-0001-abc"), none, t("SUBJ-0001-abcdefghiz"),
        t("SUBJ-0001-abc"), t(""), t("SUBJ-0001-ab~"), t("SUBJ-0002"), t("SUBJ-0001-abcdefghij")},
       {x(1.5), x(-0.0), x(0.0), x(std::nan("")), x(-2.0), x(1e300), x(1.5), x(-1e300), x(0.0)},
       {d(2021, 3, 1), none, d(2020, 12, 31), d(2021, 3, 1), none, d(2021, 1, 2),
        d(2021, 3, 1), d(2019, 6, 30), d(2021, 1, 2)},
       {n(2), n(1), n(2), n(-5), n(1), n(2), n(1), none, n(2)}}}};
}

std::string ordered_output_spec(std::string_view order_by, std::string_view window = {},
                                std::string_view keys = "[ID]") {
  return "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: " + std::string(keys) + "\n"
         "input:\n  LB: {path: lb.csv}\nbase: LB\ncolumns:\n"
         "  - {name: ID, type: str, derivation: LB.ID}\n"
         "  - {name: TXT, type: str, derivation: LB.TXT}\n"
         "  - {name: NUM, type: float, derivation: LB.NUM}\n"
         "  - {name: DT, type: date, derivation: LB.DT}\n"
         "  - {name: GRP, type: int, derivation: LB.GRP}\n" +
         (window.empty() ? std::string()
                         : "  - {name: RN, type: int, derivation: {row_number: {window: " +
                               std::string(window) + "}}}\n") +
         "output:\n  path: out.csv\n  columns: [ID, TXT, NUM, DT, GRP" +
         (window.empty() ? "" : ", RN") + "]\n  order_by: " + std::string(order_by) + "\n";
}

// The output rows' IDs in output order, or the run's whole text when it
// does not succeed.
std::string ordered_output_ids(const std::string& text) {
  if (!text.starts_with("ID ")) return text;
  std::string ids;
  std::size_t line = text.find('\n') + 1;
  while (line < text.size() && text.compare(line, 1, "r") == 0) {
    const std::size_t space = text.find(' ', line);
    if (!ids.empty()) ids += ' ';
    ids += text.substr(line, space - line);
    line = text.find('\n', line) + 1;
  }
  return ids;
}

TEST(OutputOrderRuns, RowsComeOutInTheOrderOfTheTerms) {
  struct Case {
    const char* order_by;
    const char* ids;
  };
  const Case cases[] = {
      // Texts by their bytes, a prefix before its longer texts; a missing
      // cell sorts below every value (before the empty text) unless placed.
      {"[TXT]", "r3 r6 r2 r5 r1 r9 r4 r7 r8"},
      {"[{variable: TXT, direction: desc}]", "r8 r7 r4 r1 r9 r2 r5 r6 r3"},
      {"[{variable: TXT, nulls: last}]", "r6 r2 r5 r1 r9 r4 r7 r8 r3"},
      {"[{variable: TXT, direction: desc, nulls: first}]", "r3 r8 r7 r4 r1 r9 r2 r5 r6"},
      // Equal keys keep their input order, in either direction.
      {"[GRP]", "r8 r4 r2 r5 r7 r1 r3 r6 r9"},
      {"[{variable: GRP, direction: desc}]", "r1 r3 r6 r9 r2 r5 r7 r4 r8"},
      // -0.0 ties with 0.0.
      {"[NUM]", "r4 r8 r5 r2 r3 r9 r1 r7 r6"},
      {"[{variable: NUM, direction: desc, nulls: first}]", "r4 r6 r1 r7 r2 r3 r9 r5 r8"},
      {"[DT, {variable: NUM, direction: desc}]", "r2 r5 r8 r3 r6 r9 r1 r7 r4"},
      {"[{variable: DT, nulls: first}, TXT]", "r2 r5 r8 r3 r6 r9 r1 r4 r7"},
      // Later terms order the rows tied on the earlier ones.
      {"[GRP, TXT]", "r8 r4 r2 r5 r7 r3 r6 r1 r9"},
      {"[GRP, {variable: DT, direction: desc}, ID]", "r8 r4 r7 r2 r5 r1 r6 r9 r3"},
      {"[TXT, NUM, DT, GRP, ID]", "r3 r6 r5 r2 r9 r1 r4 r7 r8"},
  };
  for (const Case& c : cases) {
    const std::string text =
        testing::run_specification_text(ordered_output_spec(c.order_by), ordered_output_inputs());
    EXPECT_EQ(ordered_output_ids(text), c.ids) << c.order_by << "\n" << text;
  }
}

// A window groups the rows by some columns, which the output order may
// begin with: the order is the same as a run without the window gives,
// whether it is laid out from the window's groups or sorted as a whole.
TEST(OutputOrderRuns, AWindowsGroupsGiveTheSameOrder) {
  struct Case {
    const char* window;
    const char* order_by;
  };
  const Case cases[] = {
      // The order begins with the groups' columns, in either order, then
      // orders within them as the window does or otherwise.
      {"{group_by: [GRP, DT], order_by: [NUM, ID]}", "[GRP, DT, NUM, ID]"},
      {"{group_by: [DT, GRP], order_by: [NUM]}", "[GRP, DT, {variable: NUM, direction: desc}]"},
      {"{group_by: [GRP], order_by: [TXT]}", "[{variable: GRP, direction: desc}, TXT]"},
      {"{group_by: [GRP], order_by: [ID]}", "[GRP]"},
      // Missing cells in a group key, texts that share long prefixes, and
      // ties within a group left to input order.
      {"{group_by: [TXT], order_by: [GRP]}", "[{variable: TXT, nulls: last}, GRP]"},
      {"{group_by: [DT], order_by: [GRP]}", "[{variable: DT, nulls: first, direction: desc}, GRP]"},
      // -0.0 and 0.0 are one group and tie.
      {"{group_by: [NUM], order_by: [DT]}", "[NUM, DT]"},
      // Orders that do not begin with the groups' columns.
      {"{group_by: [GRP, DT], order_by: [ID]}", "[GRP, TXT]"},
      {"{group_by: [GRP], order_by: [ID]}", "[DT, GRP]"},
      {"{group_by: [TXT], order_by: [GRP]}", "[ID]"},
  };
  for (const Case& c : cases) {
    const std::string plain =
        testing::run_specification_text(ordered_output_spec(c.order_by), ordered_output_inputs());
    const std::string windowed = testing::run_specification_text(
        ordered_output_spec(c.order_by, c.window), ordered_output_inputs());
    ASSERT_TRUE(windowed.starts_with("ID ")) << c.window << "\n" << windowed;
    EXPECT_EQ(ordered_output_ids(windowed), ordered_output_ids(plain)) << c.window << " " << c.order_by;
  }
  // A run of one chunk cut by the window's group keys orders its output by
  // the chunk's groups as well (the group key present in every row).
  std::vector<testing::InputRows> inputs = ordered_output_inputs();
  inputs[0].columns[4][7] = OwnedCell(std::int64_t{3});
  testing::ExecutionSetup one_chunk;
  one_chunk.chunks = ChunkOptions{1, 0, false, 0};
  const char* window = "{group_by: [GRP], order_by: [ID]}";
  for (const char* order_by : {"[GRP, TXT]", "[{variable: GRP, direction: desc}, NUM]", "[GRP]"}) {
    const std::string plain = testing::run_specification_text(
        ordered_output_spec(order_by, {}, "[GRP, ID]"), inputs);
    const std::string chunked = testing::run_specification_text(
        ordered_output_spec(order_by, window, "[GRP, ID]"), inputs, one_chunk);
    ASSERT_TRUE(chunked.starts_with("ID ")) << order_by << "\n" << chunked;
    EXPECT_EQ(ordered_output_ids(chunked), ordered_output_ids(plain)) << order_by;
  }
}

}  // namespace
}  // namespace quelt
