// A decoded table read by the engine whole and through a window of rows:
// row numbers, and which of the two answers a read outside.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/dataset/columnar/buffers/column_table_rows.h"
#include "core/dataset/columnar/buffers/frame_view.h"

namespace quelt {
namespace {

// Columns "n" (the row number) and "s" (its text) over `rows` rows.
ColumnTable numbered_decoded_table(std::int64_t rows) {
  IntValues numbers;
  Text texts;
  for (std::int64_t row = 0; row < rows; ++row) {
    push_wide_cell(numbers, row);
    push_text_cell(texts, std::to_string(row));
  }
  std::vector<SharedColumn> columns = {std::make_shared<const TableColumn>(std::move(numbers)),
                                       std::make_shared<const TableColumn>(std::move(texts))};
  return new_column_table({{"n", ColumnKind::Int}, {"s", ColumnKind::Str}}, std::move(columns),
                          static_cast<std::uint64_t>(rows))
      .value();
}

using WindowRead = std::expected<CellRef, OutOfBounds>;

WindowRead window_cell(std::int64_t value) { return CellRef(value); }
WindowRead window_outside(std::uint64_t row, std::uint64_t column) {
  return std::unexpected(OutOfBounds{row, column});
}

TEST(DecodedTableRows, WindowsAndWholeTables) {
  const ColumnTable twelve = numbered_decoded_table(12);
  const ColumnTable empty = numbered_decoded_table(0);
  const ColumnTableRows whole(twelve);
  const ColumnTableRows none(empty);
  const RowSlice window(whole, 10, 5);
  const RowSlice empty_window(whole, 3, 0);
  const std::vector<FieldDescriptor> fields = {{"n", ColumnType::Int}, {"s", ColumnType::Str}};

  struct Case {
    const char* name;
    const RowSource* source;
    std::uint64_t rows;
    std::vector<std::pair<std::uint64_t, WindowRead>> reads;  // (row, answer) in column 0
  };
  const Case cases[] = {
      // A window past the table's end: its own rows first, the table's after.
      {"offset 10, length 5 over 12 rows",
       &window,
       5,
       {{0, window_cell(10)},
        {1, window_cell(11)},
        {2, window_outside(12, 0)},
        {5, window_outside(5, 0)}}},
      {"a window of no rows",
       &empty_window,
       0,
       {{0, window_outside(0, 0)}, {1, window_outside(1, 0)}}},
      {"a table of no rows", &none, 0, {{0, window_outside(0, 0)}}},
      {"the whole table",
       &whole,
       12,
       {{0, window_cell(0)}, {11, window_cell(11)}, {12, window_outside(12, 0)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.source->row_count(), c.rows);
    EXPECT_EQ(std::vector<FieldDescriptor>(c.source->fields().begin(), c.source->fields().end()),
              fields);
    for (const auto& [row, answer] : c.reads) {
      EXPECT_EQ(c.source->read_cell(row, 0), answer) << "row " << row;
    }
  }
  // A column past the table's is outside whatever the row.
  EXPECT_EQ(window.read_cell(0, 2), window_outside(10, 2));
  EXPECT_EQ(std::get<std::string_view>(*window.read_cell(1, 1)), "11");
}

}  // namespace
}  // namespace quelt
