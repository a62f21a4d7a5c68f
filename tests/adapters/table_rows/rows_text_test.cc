/*
 * Tests the JSON text written for a table's rows: an array of rows, each an array of cells that
 * carry their type beside their value. write_table_rows_json takes the table and a list of chunk
 * sizes and holds those sizes to the budgets before it reads rows. close_rows_text turns a
 * RowsTextBuffer into the finished text and refuses it if it is not valid UTF-8.
 */
#include "adapters/table_rows/rows_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "adapters/json_wire/exact_json.h"
#include "support/output_tables.h"

namespace quelt {
namespace {

using testing::output_table_of;
using testing::TestColumn;

TEST(RowsText, TypedCells) {
  // A float is written as the 16 hexadecimal digits of its bits, which gives NaN a form too: 1.5
  // has the exponent bits 3ff and the top fraction bit set, hence 3ff8. The type comes from the
  // cell and not from its column, so a boolean in a text column is written as "bool", where the
  // public table refuses it.
  const struct {
    const char* name;
    std::vector<TestColumn> columns;
    std::string expected;
  } cases[] = {
      {"ints, floats by their bits, NaN included",
       {{"A", ColumnType::Int, {std::int64_t{1}, Missing{}}},
        {"B", ColumnType::Float, {1.5, std::numeric_limits<double>::quiet_NaN()}}},
       R"([[{"type":"int","value":1},{"type":"float","value":"3ff8000000000000"}],)"
       R"([{"type":"missing","value":null},{"type":"float","value":"7ff8000000000000"}]])"},
      {"texts escaped as ASCII JSON, dates, date-times and booleans",
       {{"S", ColumnType::Str, {std::string("q\"\n\xC3\xA9"), true}},
        {"D", ColumnType::Date,
         {CalendarDate{999, 3, 7}, DateTime{CalendarDate{2024, 1, 2}, 0, 0, 0}}}},
       R"([[{"type":"str","value":"q\"\n\u00e9"},{"type":"date","value":"0999-03-07"}],)"
       R"([{"type":"bool","value":true},{"type":"datetime","value":"2024-01-02T00:00:00"}]])"},
      {"no rows", {{"A", ColumnType::Int, {}}}, "[]"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto text = write_table_rows_json(output_table_of(test.columns), {});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(**text, test.expected);
    EXPECT_TRUE(parse_exact_json(**text).has_value());
  }
  // Two rows and no columns.
  OutputTable no_columns;
  // The number of rows comes from the table itself, so rows without cells still appear as empty
  // arrays.
  no_columns.rows = 2;
  EXPECT_EQ(*write_table_rows_json(no_columns, {}).value(), "[[],[]]");
}

TEST(RowsText, BudgetsPerChunkBeforeAnyRow) {
  OutputTable tall;
  tall.columns.push_back(OutputColumn{"m", ColumnType::Int});
  tall.buffers.emplace_back();  // all missing
  tall.rows = 10'000'001;
  const std::vector<std::uint64_t> one_chunk = {10'000'001};
  EXPECT_EQ(write_table_rows_json(tall, one_chunk).error(),
            TableRowsError(LimitExceeded{"table_rows", 10'000'000, 10'000'001}));
  tall.rows = 2;
  const std::vector<std::uint64_t> cells = {9'846'154};
  // These columns hold no rows, so the refusal can only come from the chunk size: 65 * 9,846,154 =
  // 640,000,010.
  std::vector<TestColumn> wide(65, TestColumn{"c", ColumnType::Int, {}});
  EXPECT_EQ(write_table_rows_json(output_table_of(wide), cells).error(),
            TableRowsError(LimitExceeded{"table_cells", 640'000'000, 640'000'010}));
  // A read outside the table refuses the whole text.
  OutputTable short_column = output_table_of({{"a", ColumnType::Int, {std::int64_t{1}}}});
  // The table now claims a second row that its buffer does not hold. Row 0 is readable, but no
  // partial text comes back.
  short_column.rows = 2;
  EXPECT_EQ(write_table_rows_json(short_column, {}).error(),
            TableRowsError(table_rows_error::Refused{}));
}

TEST(RowsText, CloseRefusesInvalidUtf8) {
  RowsTextBuffer buffer;
  EXPECT_EQ(*close_rows_text(buffer).value(), "[]");
  // A buffer before closing: the row is complete and the outer array still open. The byte FF
  // cannot occur in UTF-8.
  buffer.text = "[[{\"type\":\"str\",\"value\":\"\xFF\"}]";
  buffer.rows_written = 1;
  EXPECT_EQ(close_rows_text(buffer).error(), TableRowsError(table_rows_error::Refused{}));
}

}  // namespace
}  // namespace quelt
