/*
 * Writes small and large tables as CSV and compares the bytes, chunk ends and refusals with
 * expected ones. The range writer takes an output table and row ranges, while the row-by-row
 * writer takes the same cells as a row table; several tests run both on one set of columns so that
 * each checks the other. Columns are chosen by position, and decimals are passed as raw text, so
 * parsing them is under test too. The last test sets a stop poll for the thread and counts how
 * often the writer asks it.
 */
#include "adapters/csv_artifact/csv_artifact.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "support/counting_stop_poll.h"
#include "support/output_tables.h"

namespace quelt {
namespace {

using testing::CountingStopPoll;
using testing::output_table_of;
using testing::row_table_of;
using testing::TestColumn;

// Selects the first `count` columns in table order; 3 gives 0, 1, 2. The count may be below the
// table's width, which the budget test uses.
std::vector<std::uint64_t> all_columns(std::size_t count) {
  std::vector<std::uint64_t> selection(count);
  std::iota(selection.begin(), selection.end(), 0);
  return selection;
}

CalendarDate date_of(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  return CalendarDate{year, month, day};
}

// One table and the whole file it must become, header included. Without decimals, floats are
// written in their shortest form.
struct CsvCase {
  const char* name;
  std::vector<TestColumn> columns;
  std::optional<std::string> decimals;
  std::string expected;
};

TEST(CsvArtifact, WritesFieldsAndCellTexts) {
  // Two results depend on how rounding is done. The double nearest 2.675 lies just below it, yet
  // two decimals give 2.68, so the decimal text is rounded and not the binary value. And 2.5 with
  // no decimals gives 3, so a half goes away from zero and not to the even digit.
  const std::vector<CsvCase> cases = {
      {"a text with a comma is quoted; the record is eight bytes",
       {{"a", ColumnType::Str, {std::string("x")}}, {"b", ColumnType::Str, {std::string("y,z")}}},
       std::nullopt,
       "a,b\nx,\"y,z\"\n"},
      {"inner quotes are doubled, line feeds kept inside quotes",
       {{"a", ColumnType::Str, {std::string("a\"b"), std::string("l1\nl2"), std::string("c\r")}}},
       std::nullopt,
       "a\n\"a\"\"b\"\n\"l1\nl2\"\n\"c\r\"\n"},
      {"an empty text is two quotes, a missing cell nothing",
       {{"a", ColumnType::Str, {std::string(""), Missing{}}},
        {"b", ColumnType::Int, {Missing{}, Missing{}}}},
       std::nullopt,
       "a,b\n\"\",\n,\n"},
      {"a header name holding a comma or a quote is quoted",
       {{"x,y", ColumnType::Int, {std::int64_t{1}}}, {"q\"", ColumnType::Int, {std::int64_t{2}}}},
       std::nullopt,
       "\"x,y\",\"q\"\"\"\n1,2\n"},
      {"integers, floats in positional form, dates and date-times",
       {{"i", ColumnType::Int, {std::int64_t{-42}, std::int64_t{INT64_MIN}}},
        {"f", ColumnType::Float, {3.0, 1e-7}},
        {"g", ColumnType::Float, {1e21, -2.5}},
        {"d", ColumnType::Date, {date_of(2024, 3, 7), date_of(5, 1, 2)}},
        {"t", ColumnType::DateTime,
         {DateTime{date_of(2024, 3, 7), 9, 5, 0}, DateTime{date_of(999, 12, 31), 23, 59, 59}}}},
       std::nullopt,
       "i,f,g,d,t\n-42,3,1000000000000000000000,2024-03-07,2024-03-07T09:05:00\n"
       "-9223372036854775808,0.0000001,-2.5,0005-01-02,0999-12-31T23:59:59\n"},
      {"a repeated float is copied from the last text of its column, by its bits",
       {{"f", ColumnType::Float, {2.5, 2.5, -2.5, -2.5, 1e20, 1e20, 2.5, Missing{}, 2.5}},
        {"g", ColumnType::Float, {0.125, 3.0, 0.125, 0.125, 0.125, 3.0, 3.0, 3.0, 0.1}}},
       std::nullopt,
       "f,g\n2.5,0.125\n2.5,3\n-2.5,0.125\n-2.5,0.125\n100000000000000000000,0.125\n"
       "100000000000000000000,3\n2.5,3\n,3\n2.5,0.1\n"},
      {"decimals 2 pad a float and round it",
       {{"f", ColumnType::Float, {1.5, 2.675, Missing{}}}},
       "2",
       "f\n1.50\n2.68\n\n"},
      {"decimals +3 are accepted as 3",
       {{"f", ColumnType::Float, {1.0}}},
       "+3",
       "f\n1.000\n"},
      {"decimals 0 give no point",
       {{"f", ColumnType::Float, {2.5}}},
       "0",
       "f\n3\n"},
      {"a float cell is written by its kind, with the resolved decimals, in any column",
       {{"f", ColumnType::Float, {1.0}}, {"s", ColumnType::Str, {0.5}}},
       "1",
       "f,s\n1.0,0.5\n"},
      {"invalid decimals are ignored when no float column is selected",
       {{"s", ColumnType::Str, {0.25}}},
       "-1",
       "s\n0.25\n"},
      {"invalid decimals are ignored when the table has no rows",
       {{"f", ColumnType::Float, {}}},
       "x",
       "f\n"},
  };
  for (const CsvCase& test : cases) {
    SCOPED_TRACE(test.name);
    const OutputTable table = output_table_of(test.columns);
    const std::vector<std::uint64_t> selection = all_columns(test.columns.size());
    // A single range over all rows, so there is one chunk.
    const std::vector<RowRange> ranges = {RowRange{0, table.rows}};
    const auto artifact = write_csv_artifact(table, selection, test.decimals, ranges);
    ASSERT_TRUE(artifact.has_value());
    EXPECT_EQ(artifact->bytes, test.expected);
    // The header belongs to the first chunk. In the first case it takes 4 bytes and the record 8,
    // so the chunk ends at 12.
    EXPECT_EQ(artifact->chunk_ends, std::vector<std::uint64_t>{test.expected.size()});
    // The row-by-row entry point writes the same file.
    const auto rows = write_csv_rows(row_table_of(test.columns), selection, test.decimals);
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(*rows, test.expected);
  }
}

// Texts are scanned for the bytes that need quotes a word at a time: a
// comma, a quote, a carriage return or a line feed at every position of
// texts up to 40 bytes is found, bytes that differ from them only in the
// high bit or by one are not, and the last texts end their store (no room
// to read a whole word past them).
TEST(CsvArtifact, TextsAreQuotedWhereverTheSpecialByteLies) {
  const std::string filler = "a\xAC\xA2\x8D\x8A+-!#\x0B\x0C\x0E\x2D\x2B\x21\x09";
  std::vector<std::string> texts;
  // Each length adds one plain text and four variants per position, which makes 40 + 4 * 820 =
  // 3,320 texts over the lengths 1 to 40.
  for (std::size_t length = 1; length <= 40; ++length) {
    std::string plain;
    // The filler is 16 bytes long, so without the shift by `length` each of its bytes would fall
    // on the same place of an eight-byte word in every text.
    for (std::size_t i = 0; i < length; ++i) plain.push_back(filler[(i + length) % filler.size()]);
    texts.push_back(plain);
    for (std::size_t position = 0; position < length; ++position) {
      for (const char special : {',', '"', '\r', '\n'}) {
        std::string text = plain;
        text[position] = special;
        texts.push_back(text);
      }
    }
  }
  // Texts of quotes double in length when quoted.
  texts.push_back(std::string(70, '"'));
  // 31 quotes become 62 and the enclosing pair makes 64 bytes; the 70 above become 142. A size
  // taken from the unquoted length would be far too small.
  texts.push_back(std::string(31, '"'));
  // These come last so that they lie at the end of the text store, with the unquoted one as the
  // very last.
  for (const char* last : {"ab\xAC", "x,", "\"", "plain"}) texts.push_back(last);
  TestColumn column{"t", ColumnType::Str, {}};
  std::string expected = "t\n";
  for (const std::string& text : texts) {
    column.cells.push_back(text);
    // The expected bytes are built one character at a time, with no word scan, so they cannot
    // share a mistake with the writer's scan.
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
      expected += text;
    } else {
      expected += '"';
      for (const char c : text) expected += c == '"' ? std::string("\"\"") : std::string(1, c);
      expected += '"';
    }
    expected += '\n';
  }
  const OutputTable table = output_table_of({column});
  const std::vector<RowRange> ranges = {{0, table.rows}};
  const auto artifact = write_csv_artifact(table, all_columns(1), std::nullopt, ranges);
  ASSERT_TRUE(artifact.has_value());
  EXPECT_EQ(artifact->bytes, expected);
  const auto rows = write_csv_rows(row_table_of({column}), all_columns(1), std::nullopt);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, expected);
}

TEST(CsvArtifact, ChunkEndsFollowTheRanges) {
  const OutputTable table = output_table_of(
      {{"n", ColumnType::Int, {std::int64_t{1}, std::int64_t{22}, std::int64_t{333}}}});
  const std::vector<std::uint64_t> selection = {0};
  // Ranges are half open and follow one another; the middle one holds no rows.
  const std::vector<RowRange> ranges = {{0, 2}, {2, 2}, {2, 3}};
  const auto artifact = write_csv_artifact(table, selection, std::nullopt, ranges);
  ASSERT_TRUE(artifact.has_value());
  EXPECT_EQ(artifact->bytes, "n\n1\n22\n333\n");
  // The header and the rows 1 and 22 take 2 + 2 + 3 = 7 bytes. The empty range adds nothing and
  // repeats 7, and 333 with its line feed ends at 11. There is one end per range, even for an
  // empty one.
  EXPECT_EQ(artifact->chunk_ends, (std::vector<std::uint64_t>{7, 7, 11}));

  // A table without rows is cut into one empty range: the header alone.
  const OutputTable empty = output_table_of({{"n", ColumnType::Int, {}}});
  const std::vector<RowRange> one_empty = {{0, 0}};
  const auto header_only = write_csv_artifact(empty, selection, std::nullopt, one_empty);
  ASSERT_TRUE(header_only.has_value());
  EXPECT_EQ(header_only->bytes, "n\n");
  // The chunk is not empty although its range is: it carries the two bytes of the header.
  EXPECT_EQ(header_only->chunk_ends, std::vector<std::uint64_t>{2});
}

// One call that must fail as a whole, with the exact error it returns.
struct CsvRefusalCase {
  const char* name;
  std::vector<std::uint64_t> selection;
  std::optional<std::string> decimals;
  std::vector<RowRange> ranges;
  CsvArtifactError expected;
};

TEST(CsvArtifact, Refusals) {
  // Column b is declared Int but holds a boolean in its second row: the refusal goes by the kind
  // of the cell, not the type of the column.
  const OutputTable table = output_table_of({
      {"s", ColumnType::Str, {std::string("a"), std::string("b")}},
      {"f", ColumnType::Float, {1.5, Missing{}}},
      {"b", ColumnType::Int, {std::int64_t{1}, true}},
  });
  // All bad decimals share this refusal, whether the text does not parse or the number is too
  // wide. No actual size is given, hence the nullopt.
  const auto decimals_refusal = CsvLimit(LimitExceeded{"output_bytes", 10'737'418'240, std::nullopt}, true);
  // The decimals sit at the edges of their checks. 2^64 does not fit 64 bits; 2^64 - 1 does, but
  // overflows once a digit and a point are added. 10,737,418,239 is one below the budget, and
  // those two characters take it to 10,737,418,241. In the row budget case the table has just two
  // rows, so a read before the check would give OutOfBounds instead.
  const std::vector<CsvRefusalCase> cases = {
      {"an empty selection", {}, std::nullopt, {{0, 2}}, InvalidSelection{}},
      {"a position outside the columns", {0, 3}, std::nullopt, {{0, 2}}, InvalidSelection{}},
      {"a repeated position", {1, 1}, std::nullopt, {{0, 2}}, InvalidSelection{}},
      {"a Bool cell refuses the whole write", {2}, std::nullopt, {{0, 2}}, UnsupportedCell{}},
      {"a read past the rows", {0, 1}, std::nullopt, {{0, 3}}, OutOfBounds{2, 0}},
      {"decimals -1 with a float column", {1}, "-1", {{0, 2}}, decimals_refusal},
      {"decimals 1.5", {0, 1}, "1.5", {{0, 2}}, decimals_refusal},
      {"a lone plus", {1}, "+", {{0, 2}}, decimals_refusal},
      {"decimals of 2^64", {1}, "18446744073709551616", {{0, 2}}, decimals_refusal},
      {"decimals whose narrowest text overflows", {1}, "18446744073709551615", {{0, 2}},
       decimals_refusal},
      {"decimals wider than the output budget", {1}, "10737418239", {{0, 2}}, decimals_refusal},
      {"decimals are resolved at the first range holding rows", {1}, "x", {{0, 0}, {0, 1}},
       decimals_refusal},
      {"a range of 10,000,001 rows, before any read", {0}, std::nullopt, {{0, 10'000'001}},
       CsvLimit(LimitExceeded{"table_rows", 10'000'000, 10'000'001})},
  };
  for (const CsvRefusalCase& test : cases) {
    SCOPED_TRACE(test.name);
    const auto artifact = write_csv_artifact(table, test.selection, test.decimals, test.ranges);
    ASSERT_FALSE(artifact.has_value());
    EXPECT_EQ(artifact.error(), test.expected);
  }
}

TEST(CsvArtifact, TableBudgetsApplyToEachRange) {
  // 65 columns of 9,846,154 rows exceed the cell budget; the range is refused
  // before any of its rows is read.
  std::vector<TestColumn> columns(1025, TestColumn{"c", ColumnType::Int, {}});
  // The table has 1,025 columns and no rows, so a read would end out of bounds. Getting a limit
  // error instead shows that the budgets are checked first.
  const OutputTable wide = output_table_of(columns);
  // 65 * 9,846,154 is 640,000,010, ten cells too many, while one row fewer gives 639,999,945 and
  // would fit. The row count itself stays under the limit of 10,000,000, so it is the cell budget
  // that refuses.
  const std::vector<RowRange> big = {{0, 9'846'154}};
  auto cells = write_csv_artifact(wide, all_columns(65), std::nullopt, big);
  ASSERT_FALSE(cells.has_value());
  EXPECT_EQ(cells.error(),
            CsvArtifactError(CsvLimit(LimitExceeded{"table_cells", 640'000'000, 640'000'010})));
  // 1,025 selected columns are refused after the header, but only when a
  // range is given.
  const std::vector<RowRange> empty = {{0, 0}};
  auto many = write_csv_artifact(wide, all_columns(1025), std::nullopt, empty);
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error(), CsvArtifactError(CsvLimit(LimitExceeded{"columns", 1024, 1025})));
  // Without ranges there is nothing to check the columns against, so the same selection succeeds.
  EXPECT_TRUE(write_csv_artifact(wide, all_columns(1025), std::nullopt, {}).has_value());
  // The row-by-row writer checks the whole table, rows or not.
  auto rows = write_csv_rows(row_table_of(columns), all_columns(1025), std::nullopt);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error(), CsvArtifactError(CsvLimit(LimitExceeded{"columns", 1024, 1025})));
}

TEST(CsvArtifact, ColumnsReadWholeWriteTheBytesOfTheCellReader) {
  std::vector<TestColumn> columns = testing::varied_output_columns(2'600, 5);
  // A column of mixed kinds is read cell by cell.
  TestColumn mixed{"m", ColumnType::Str, {}};
  // Every third cell is an integer in a column declared as text, so no single cell kind holds for
  // the whole column.
  for (std::uint64_t row = 0; row < 2'600; ++row) {
    mixed.cells.push_back(row % 3 == 0 ? OwnedCell(static_cast<std::int64_t>(row))
                                       : OwnedCell(std::string("t")));
  }
  columns.push_back(std::move(mixed));
  const OutputTable table = output_table_of(columns);
  const RowTable rows = row_table_of(columns);
  // The empty range between the two others must leave no trace in the bytes.
  const std::vector<RowRange> ranges = {{0, 700}, {700, 700}, {700, 2'600}};
  // Both settings are run because a float takes another path to its text when decimals are fixed.
  for (const std::optional<std::string>& decimals :
       {std::optional<std::string>(), std::optional<std::string>("3")}) {
    auto whole = write_csv_artifact(table, all_columns(columns.size()), decimals, ranges);
    auto by_cell = write_csv_rows(rows, all_columns(columns.size()), decimals);
    ASSERT_TRUE(whole.has_value());
    ASSERT_TRUE(by_cell.has_value());
    // Only the bytes are compared: the row-by-row writer knows no ranges and has no chunk ends.
    EXPECT_EQ(whole->bytes, *by_cell);
  }
}

// Every column typed: records are written without a check per piece, a
// float without a short positional form (1e300, 5e-324) hands the rest of
// its record to the checked writer, and texts longer than a short field,
// quoted or not, are copied whole.
TEST(CsvArtifact, TypedColumnsWriteTheBytesOfTheCellReader) {
  std::vector<TestColumn> columns = testing::varied_output_columns(3'000, 11);
  TestColumn long_texts{"long", ColumnType::Str, {}};
  TestColumn edges{"e", ColumnType::Float, {}};
  // Written out in positional form, 1e300 has 301 digits and 5e-324 more than 320 places, while
  // 12.5 and 0.1 are short. Cycling through them by row mixes both sorts within each range.
  const double edge_floats[] = {1e300, 5e-324, 12.5, -1e-300, 0.1};
  for (std::uint64_t row = 0; row < 3'000; ++row) {
    // Lengths run from 33 to 102. The quote goes to row % 33, which is below the shortest length
    // and so always inside the text. Row 45 gets both marks: a quote at 12 and a comma at 1.
    std::string text(33 + row % 70, static_cast<char>('a' + row % 26));
    if (row % 5 == 0) text[row % 33] = '"';
    if (row % 9 == 0) text[1] = ',';
    long_texts.cells.push_back(row % 11 == 0 ? OwnedCell(Missing{}) : OwnedCell(std::move(text)));
    edges.cells.push_back(edge_floats[row % 5]);
  }
  // Placed in the middle and not at the end, so that a record still has columns left to write
  // after a float with a long form.
  columns.insert(columns.begin() + 2, std::move(edges));
  columns.push_back(std::move(long_texts));
  const OutputTable table = output_table_of(columns);
  const std::vector<RowRange> ranges = {{0, 1'000}, {1'000, 3'000}};
  auto whole = write_csv_artifact(table, all_columns(columns.size()), std::nullopt, ranges);
  auto by_cell = write_csv_rows(row_table_of(columns), all_columns(columns.size()), std::nullopt);
  ASSERT_TRUE(whole.has_value());
  ASSERT_TRUE(by_cell.has_value());
  EXPECT_EQ(whole->bytes, *by_cell);
}

TEST(CsvArtifact, ColumnsReadWholeRefuseTheFirstBadCellInRowOrder) {
  // The second column's buffer ends at row 1,100; the third holds a
  // boolean at row `bad`.
  for (const std::uint64_t bad : {std::uint64_t{1'050}, std::uint64_t{1'500}}) {
    // The column that ends early comes before the one with the boolean, so a reader going column
    // by column would report the same error for both values of `bad`.
    std::vector<TestColumn> columns = {
        {"i", ColumnType::Int, {}}, {"s", ColumnType::Str, {}}, {"j", ColumnType::Int, {}}};
    for (std::uint64_t row = 0; row < 2'000; ++row) {
      columns[0].cells.push_back(static_cast<std::int64_t>(row));
      columns[1].cells.push_back(std::string("x"));
      columns[2].cells.push_back(row == bad ? OwnedCell(true) : OwnedCell(std::int64_t{1}));
    }
    OutputTable table = output_table_of(columns);
    // Only this column's buffer is shortened; the range below still asks for all 2,000 rows.
    truncate_column(table.buffers[1], 1'100);
    const std::vector<RowRange> ranges = {{0, 2'000}};
    const auto artifact = write_csv_artifact(table, all_columns(3), std::nullopt, ranges);
    ASSERT_FALSE(artifact.has_value());
    // Rows decide before columns do. A boolean at row 1,050 is met before the text runs out at
    // 1,100; one at row 1,500 is never reached, and the error names row 1,100 and column 1.
    if (bad < 1'100) {
      EXPECT_EQ(artifact.error(), CsvArtifactError(UnsupportedCell{}));
    } else {
      EXPECT_EQ(artifact.error(), CsvArtifactError(OutOfBounds{1'100, 1}));
    }
  }
}

// Writing a large output asks the thread's stop poll every few thousand
// records across the ranges: a stop ends the writer with its refusal, and an
// unstopped poll leaves the bytes as they are without one.
TEST(CsvArtifact, AStopEndsALargeTextWithItsRefusal) {
  const std::vector<TestColumn> columns = testing::varied_output_columns(5'000, 7);
  const OutputTable table = output_table_of(columns);
  const std::vector<RowRange> ranges = {{0, 3'000}, {3'000, 5'000}};
  // Written before a poll is set, as the reference for the polled run.
  const auto plain = write_csv_artifact(table, all_columns(columns.size()), std::nullopt, ranges);
  ASSERT_TRUE(plain.has_value());
  CountingStopPoll never(UINT64_MAX);
  {
    // The poll is in force only while the scope lives, so the block ends it before the next one is
    // set.
    const StopPollScope scope(&never);
    const auto polled = write_csv_artifact(table, all_columns(columns.size()), std::nullopt, ranges);
    ASSERT_TRUE(polled.has_value());
    EXPECT_EQ(polled->bytes, plain->bytes);
    EXPECT_EQ(polled->chunk_ends, plain->chunk_ends);
  }
  // 5,000 records over both ranges lead to two questions, so the poll below, which stops at the
  // second, is reached in a run of the same size.
  EXPECT_EQ(never.asked, 2u);
  CountingStopPoll second(2);
  // Declared after the poll it points to, so it is destroyed first and never refers to a dead
  // poll.
  const StopPollScope scope(&second);
  const auto stopped = write_csv_artifact(table, all_columns(columns.size()), std::nullopt, ranges);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), CsvArtifactError(CsvStopped{}));
  // The count stays at 2: after the stop the writer does not ask again.
  EXPECT_EQ(second.asked, 2u);
}

}  // namespace
}  // namespace quelt
