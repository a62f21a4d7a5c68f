/*
 * Tests the conversion of an OutputTable or a RowTable into a PublicTable, the column form handed
 * to the host. A test builds a table from TestColumn lists or fills its buffers by hand, passes it
 * with a selection of column positions and a chunk size, and compares names, batch sizes and
 * cells, or the exact error. check_output_public_table applies the name and size rules but returns
 * only the names, so tables far over a limit can be tried without holding their cells. The stop
 * poll is not an argument: it is in force while a StopPollScope lives.
 */
#include "adapters/table_rows/public_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "adapters/public_table/public_table.h"
#include "support/counting_stop_poll.h"
#include "support/output_tables.h"

namespace quelt {
namespace {

using testing::output_table_of;
using testing::row_table_of;
using testing::TestColumn;

// Five columns of three rows, each with one missing cell. In S and F the missing cell stands
// beside a value it must not be confused with, the empty text and NaN. D and T lie on both sides
// of 1970-01-01, so their counts must come out negative as well as positive.
std::vector<TestColumn> mixed_columns() {
  return {
      {"S", ColumnType::Str, {std::string("a"), Missing{}, std::string("")}},
      {"I", ColumnType::Int, {std::int64_t{-7}, std::int64_t{1} << 62, Missing{}}},
      {"F", ColumnType::Float, {1.5, std::numeric_limits<double>::quiet_NaN(), Missing{}}},
      {"D", ColumnType::Date, {CalendarDate{1970, 1, 2}, Missing{}, CalendarDate{1969, 12, 31}}},
      {"T",
       ColumnType::DateTime,
       {DateTime{CalendarDate{1970, 1, 1}, 0, 0, 1}, Missing{},
        DateTime{CalendarDate{1969, 12, 31}, 23, 59, 59}}},
  };
}

// The host's representation of every kind, from both run table shapes, in
// selection order.
TEST(PublicOutput, SelectedColumnsInHostForm) {
  // Moves the last column to the front, so a result left in table order would start with S instead
  // of T.
  const std::vector<std::uint64_t> selection = {4, 0, 1, 2, 3};
  const auto output = output_public_table(output_table_of(mixed_columns()), selection, 0);
  const auto rows = row_table_public_table(row_table_of(mixed_columns()), selection, 0);
  // Both conversions give the same type, so one loop holds the two table shapes to identical
  // cells.
  for (const auto* built : {&output, &rows}) {
    ASSERT_TRUE(built->has_value());
    const PublicTable& table = **built;
    EXPECT_EQ(table.names(), (std::vector<std::string>{"T", "S", "I", "F", "D"}));
    EXPECT_EQ(table.chunks(), (std::vector<std::uint64_t>{3}));
    const PublicColumn& seconds = table.columns()[0];
    EXPECT_EQ(seconds.kind(), PublicColumn::Kind::DateTime);
    // Date-times become whole seconds counted from 1970-01-01T00:00:00: one second after it is 1,
    // and 1969-12-31T23:59:59 is -1.
    EXPECT_EQ(value_cell_at(seconds.int64_values(), 0), 1);
    EXPECT_EQ(value_cell_at(seconds.int64_values(), 1), std::nullopt);
    EXPECT_EQ(value_cell_at(seconds.int64_values(), 2), -1);
    const Text& texts = table.columns()[1].text();
    EXPECT_EQ(text_cell_at(texts, 0), "a");
    EXPECT_EQ(text_cell_at(texts, 1), std::nullopt);
    EXPECT_EQ(text_cell_at(texts, 2), "");
    EXPECT_EQ(value_cell_at(table.columns()[2].int64_values(), 1), std::int64_t{1} << 62);
    const FloatValues& floats = table.columns()[3].float64_values();
    // NaN is unequal to itself, so the cell is tested with isnan. It has to be present as well,
    // unlike the missing cell in the next row.
    EXPECT_TRUE(std::isnan(*value_cell_at(floats, 1)));
    EXPECT_EQ(value_cell_at(floats, 2), std::nullopt);
    const DayValues& days = table.columns()[4].days();
    // Dates become whole days from 1970-01-01: January 2 is 1, and 1969-12-31 is -1.
    EXPECT_EQ(value_cell_at(days, 0), 1);
    EXPECT_EQ(value_cell_at(days, 2), -1);
  }
  // The check alone returns the selected names, in selection order like the built table.
  EXPECT_EQ(check_output_public_table(output_table_of(mixed_columns()), selection, 0).value(),
            (std::vector<std::string>{"T", "S", "I", "F", "D"}));
}

TEST(PublicOutput, BatchesOf65536Rows) {
  const struct {
    std::uint64_t rows;
    // Full batches come first and the remainder last: 131,073 = 2 * 65,536 + 1 gives three
    // batches. Zero rows still give one batch, of size 0, not an empty list.
    std::vector<std::uint64_t> batches;
  } cases[] = {{0, {0}}, {65'536, {65'536}}, {65'537, {65'536, 1}}, {131'073, {65'536, 65'536, 1}}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.rows);
    OutputTable table;
    table.columns.push_back(OutputColumn{"m", ColumnType::Int});
    table.buffers.emplace_back();  // every row missing
    table.rows = test.rows;
    const std::vector<std::uint64_t> selection = {0};
    const auto built = output_public_table(table, selection, 0);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->chunks(), test.batches);
    EXPECT_EQ(built->rows(), test.rows);
  }
}

TEST(PublicOutput, RefusalsBeforeAnythingIsBuilt) {
  // Positions 0 and 1 share a name and position 2 has an empty one, so each selection below breaks
  // one rule about names or positions. Position 3 is the first one past the end.
  const std::vector<TestColumn> twins = {{"A", ColumnType::Int, {std::int64_t{1}}},
                                         {"A", ColumnType::Int, {std::int64_t{2}}},
                                         {"", ColumnType::Int, {std::int64_t{3}}}};
  const struct {
    const char* name;
    std::vector<std::uint64_t> selection;
  } invalid[] = {{"a position past the columns", {3}},
                 {"a repeated name", {0, 1}},
                 {"one position twice", {0, 0}},
                 {"an empty name", {2}}};
  for (const auto& test : invalid) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(output_public_table(output_table_of(twins), test.selection, 0).error(),
              TableRowsError(table_rows_error::InvalidNames{}));
    EXPECT_EQ(row_table_public_table(row_table_of(twins), test.selection, 0).error(),
              TableRowsError(table_rows_error::InvalidNames{}));
  }

  // The budgets count the table's columns and the rows of one chunk.
  OutputTable tall;
  // The 65 columns need no cell storage, because a default buffer reads as missing in every row;
  // only the counts matter here.
  tall.columns.assign(65, OutputColumn{"c", ColumnType::Int});
  tall.columns[1].name = "d";
  tall.buffers.resize(65);
  tall.rows = 10'000'001;
  // One column is selected, yet all 65 count toward the cell budget below. The other columns named
  // "c" do not clash with it, since only selected names must differ.
  const std::vector<std::uint64_t> first = {0};
  // With a chunk size of 0 the table's own row count is measured. 65 * 10,000,001 cells would be
  // over the cell budget too, so this also fixes that rows are judged before cells.
  EXPECT_EQ(check_output_public_table(tall, first, 0).error(),
            TableRowsError(LimitExceeded{"table_rows", 10'000'000, 10'000'001}));
  // A chunk size above 0 is measured in place of the table's rows: 65 * 9,846,154 = 640,000,010
  // cells is over the budget, while one row fewer gives 639,999,945 and passes, although the table
  // itself still has 10,000,001 rows.
  EXPECT_EQ(check_output_public_table(tall, first, 9'846'154).error(),
            TableRowsError(LimitExceeded{"table_cells", 640'000'000, 640'000'010}));
  EXPECT_TRUE(check_output_public_table(tall, first, 9'846'153).has_value());
  // With a chunk of one row there are only 1,025 cells, so nothing but the column limit can refuse
  // the table.
  tall.columns.resize(1'025, OutputColumn{"e", ColumnType::Int});
  tall.buffers.resize(1'025);
  EXPECT_EQ(check_output_public_table(tall, first, 1).error(),
            TableRowsError(LimitExceeded{"columns", 1'024, 1'025}));
}

// A row table of 40,000 rows: the check asks the poll once for its one batch
// of texts, the fill once before each column and twice within it (once per
// 16,384 cells); a stop at any question refuses the table.
TEST(PublicOutput, ATableReadCellByCellAsksTheStopPollWithinAColumn) {
  std::vector<TestColumn> columns = {{"S", ColumnType::Str, {}}, {"I", ColumnType::Int, {}}};
  for (std::int64_t row = 0; row < 40'000; ++row) {
    columns[0].cells.push_back(row % 5 == 0 ? OwnedCell(Missing{}) : OwnedCell(std::string("s")));
    columns[1].cells.push_back(OwnedCell(row));
  }
  const RowTable table = row_table_of(columns);
  const std::vector<std::uint64_t> selection = {0, 1};
  // Counts the questions without stopping in practice, since it would stop only from question
  // UINT64_MAX on.
  testing::CountingStopPoll never(UINT64_MAX);
  {
    const StopPollScope scope(&never);
    const auto built = row_table_public_table(table, selection, 0);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(built->rows(), 40'000u);
  }
  // One question for the texts, then three for each of the two columns: one before it and one each
  // time 16,384 more cells are done, at 16,384 and 32,768 of 40,000. That makes 1 + 2 * 3 = 7, and
  // the loop below relies on this count to try a stop at each question.
  ASSERT_EQ(never.asked, 7u);
  for (std::uint64_t stop_from = 1; stop_from <= never.asked; ++stop_from) {
    testing::CountingStopPoll poll(stop_from);
    const StopPollScope scope(&poll);
    EXPECT_EQ(row_table_public_table(table, selection, 0).error(),
              TableRowsError(table_rows_error::Refused{}))
        << stop_from;
    // The conversion gives up at the first stop and asks nothing more.
    EXPECT_EQ(poll.asked, stop_from);
  }
}

// A cell of another kind than its column's type has no host form: the
// table is refused rather than given a missing value in its place.
TEST(PublicOutput, CellOfAnotherKindIsRefused) {
  const std::vector<std::uint64_t> selection = {0};
  // In the first case a good cell precedes the wrong one, so one bad cell refuses the whole table.
  // In the last, a date-time is not cut down to its date even at midnight.
  const std::vector<TestColumn> cases[] = {
      {{"I", ColumnType::Int, {std::int64_t{1}, std::string("2")}}},
      {{"B", ColumnType::Str, {true}}},
      {{"D", ColumnType::Date, {DateTime{CalendarDate{2024, 1, 1}, 0, 0, 0}}}},
  };
  for (const auto& columns : cases) {
    SCOPED_TRACE(columns[0].name);
    EXPECT_EQ(output_public_table(output_table_of(columns), selection, 0).error(),
              TableRowsError(table_rows_error::Refused{}));
    EXPECT_EQ(row_table_public_table(row_table_of(columns), selection, 0).error(),
              TableRowsError(table_rows_error::Refused{}));
  }
}

// 32 rows each spanning one shared 64 MiB store make 2^31 text bytes without
// holding them: too many for one Arrow Utf8 batch, enough for two.
constexpr std::uint64_t kSpanStoreBytes = std::uint64_t{1} << 26;
// One full batch and a second one of 16 rows, so that spanning rows can be placed on either side
// of the batch boundary.
constexpr std::uint64_t kSpanTableRows = 65'536 + 16;

// Rows for which spans is true cover the whole text store; the others are missing, with an empty
// range. The second column, "n", is missing in every row, so it can be selected without selecting
// the text.
OutputTable spanning_text_table(bool (*spans)(std::uint64_t row)) {
  column_storage::Text text;
  text.bytes.assign(kSpanStoreBytes, 'x');
  // Each row has its own range and ranges may overlap, which is what lets one store count 32
  // times.
  text.offsets.assign(kSpanTableRows, column_storage::TextRange{0, 0});
  for (std::uint64_t row = 0; row < kSpanTableRows; ++row) {
    if (spans(row)) text.offsets[row] = {0, kSpanStoreBytes};
    text.validity.push(spans(row));
  }
  OutputTable table;
  table.columns = {OutputColumn{"s", ColumnType::Str}, OutputColumn{"n", ColumnType::Int}};
  table.buffers.emplace_back(std::move(text));
  table.buffers.emplace_back();
  table.rows = kSpanTableRows;
  return table;
}

TEST(PublicOutput, TextBytesPerBatch) {
  const std::vector<std::uint64_t> text_column = {0};
  const std::vector<std::uint64_t> int_column = {1};
  // 16 spanning rows fall in each batch, so each holds 16 * 2^26 = 2^30 bytes. The total of 2^31
  // does not matter, as the limit applies to one batch.
  const OutputTable spread =
      spanning_text_table([](std::uint64_t row) { return row < 16 || row >= 65'536; });
  EXPECT_TRUE(check_output_public_table(spread, text_column, 0).has_value());

  // All 32 spanning rows are in the first batch: 32 * 2^26 = 2^31 bytes, one more than the largest
  // signed 32-bit offset of Arrow Utf8.
  const OutputTable crowded = spanning_text_table([](std::uint64_t row) { return row < 32; });
  EXPECT_EQ(check_output_public_table(crowded, text_column, 0).error(),
            TableRowsError(table_rows_error::Representation{}));
  // One byte fewer fits one batch.
  OutputTable just_fits = spanning_text_table([](std::uint64_t row) { return row < 32; });
  // A range is a begin and an end, so starting at 1 leaves the last spanning row 2^26 - 1 bytes
  // and the batch 2^31 - 1.
  std::get<column_storage::Text>(just_fits.buffers[0].storage()).offsets[31] =
      column_storage::TextRange{1, kSpanStoreBytes};
  EXPECT_TRUE(check_output_public_table(just_fits, text_column, 0).has_value());
  // An unselected text column is held to the same limit.
  EXPECT_EQ(check_output_public_table(crowded, int_column, 0).error(),
            TableRowsError(table_rows_error::Representation{}));
}

}  // namespace
}  // namespace quelt
