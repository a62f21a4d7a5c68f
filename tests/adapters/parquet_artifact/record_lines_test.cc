/*
 * Checks how a table becomes text lines: a JSON-style array of column names first, then one array
 * per row. The same columns go through table_record_lines, which reads column buffers, and
 * row_record_lines, which reads whole rows, and both must give identical lines. The selection
 * holds column positions. Refusals come back as typed errors for a bad selection, an exceeded
 * limit, an unsupported cell or a cell missing from a row.
 */
#include "adapters/parquet_artifact/record_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/output_tables.h"

namespace quelt {
namespace {

using testing::output_table_of;
using testing::row_table_of;
using testing::TestColumn;

using Lines = std::vector<std::string>;

TEST(RecordLines, RendersEveryCellKind) {
  const std::vector<TestColumn> columns = {
      {"A", ColumnType::Int, {std::int64_t{1}, Missing{}, std::int64_t{-7}}},
      {"B", ColumnType::Float, {std::string("x"), 2.5, 3.0}},
      {"C\xC3\xA9", ColumnType::Float, {1e-7, 1e16, 0.0001}},
      {"D", ColumnType::Date,
       {CalendarDate{2024, 3, 7}, DateTime{CalendarDate{5, 1, 2}, 9, 5, 0}, -0.0}},
  };
  const std::vector<std::uint64_t> selection = {0, 1, 2, 3};
  const Lines expected = {
      "[\"A\", \"B\", \"C\\u00e9\", \"D\"]",
      "[1, \"x\", 1e-07, \"2024-03-07\"]",
      "[null, 2.5, 1e+16, \"0005-01-02T09:05:00\"]",
      "[-7, 3.0, 0.0001, -0.0]",
  };
  const auto lines = table_record_lines(output_table_of(columns), selection, 0);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, expected);
  const auto rows = row_record_lines(row_table_of(columns), selection, 0);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, expected);
}

TEST(RecordLines, SelectionAndBudgets) {
  const OutputTable table = output_table_of({{"n", ColumnType::Int, {std::int64_t{1}, std::int64_t{2}}}});
  // A repeated position is rendered twice.
  const std::vector<std::uint64_t> twice = {0, 0};
  EXPECT_EQ(table_record_lines(table, twice, 0).value(),
            (Lines{"[\"n\", \"n\"]", "[1, 1]", "[2, 2]"}));
  const std::vector<std::uint64_t> none = {};
  // The table has a single column, so 0 is its one valid position.
  const std::vector<std::uint64_t> outside = {1};
  EXPECT_EQ(table_record_lines(table, none, 0).error(), RecordLinesError(InvalidSelection{}));
  EXPECT_EQ(table_record_lines(table, outside, 0).error(), RecordLinesError(InvalidSelection{}));

  // The row budget is checked against one range, and every row is rendered.
  OutputTable tall;
  tall.columns.push_back(OutputColumn{"m", ColumnType::Int});
  tall.buffers.emplace_back();  // all missing
  tall.rows = 10'000'001;
  const std::vector<std::uint64_t> one = {0};
  EXPECT_EQ(table_record_lines(tall, one, 0).error(),
            RecordLinesError(LimitExceeded{"table_rows", 10'000'000, 10'000'001}));
  // A third argument past the last row does not replace the limit error or change its count. It
  // does not skip rows either: with 3 rows, passing 2 still yields three null lines.
  EXPECT_EQ(table_record_lines(tall, one, 10'000'002).error(),
            RecordLinesError(LimitExceeded{"table_rows", 10'000'000, 10'000'001}));
  tall.rows = 3;
  EXPECT_EQ(table_record_lines(tall, one, 2).value(), (Lines{"[\"m\"]", "[null]", "[null]", "[null]"}));

  // Only the header for a table without rows.
  const OutputTable empty = output_table_of({{"e", ColumnType::Str, {}}});
  EXPECT_EQ(table_record_lines(empty, one, 0).value(), Lines{"[\"e\"]"});
}

TEST(RecordLines, UnsupportedCells) {
  const std::vector<std::uint64_t> one = {0};
  const OutputTable with_bool = output_table_of({{"b", ColumnType::Str, {std::string("a"), true}}});
  // One bad cell fails the whole call: the first row could be rendered, yet no partial lines are
  // returned.
  EXPECT_EQ(table_record_lines(with_bool, one, 0).error(), RecordLinesError(UnsupportedCell{}));
  RowTable with_nan;
  with_nan.columns.push_back(OutputColumn{"f", ColumnType::Float});
  with_nan.rows.push_back({std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(row_record_lines(with_nan, one, 0).error(), RecordLinesError(UnsupportedCell{}));
  // A row shorter than the columns is read outside the table.
  RowTable ragged;
  ragged.columns = {OutputColumn{"a", ColumnType::Int}, OutputColumn{"b", ColumnType::Int}};
  ragged.rows.push_back({std::int64_t{1}});
  const std::vector<std::uint64_t> both = {0, 1};
  // Row 0 holds one cell, so selecting position 1 finds a column but no cell.
  EXPECT_EQ(row_record_lines(ragged, both, 0).error(), RecordLinesError(OutOfBounds{0, 1}));
}

}  // namespace
}  // namespace quelt
