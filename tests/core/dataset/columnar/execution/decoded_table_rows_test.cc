// A decoded table read by the engine whole, through a window of rows and
// partition by partition: row numbers, which of them answers a read outside,
// and the pieces whole-column readers take.
#include <gtest/gtest.h>

#include <cstdint>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/dataset/columnar/buffers/column_table_rows.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/execution/partition_scan_execution.h"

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

// Decodes each partition as the numbered rows it covers, counting decodes.
class NumberedPartitions final : public PartitionDecoder {
 public:
  std::uint64_t decodes = 0;
  std::unique_ptr<RowSource> decode_partition(const RowRange& range) override {
    ++decodes;
    std::vector<SharedColumn> columns;
    IntValues numbers;
    Text texts;
    for (std::uint64_t row = range.start; row < range.end; ++row) {
      push_wide_cell(numbers, static_cast<std::int64_t>(row));
      push_text_cell(texts, std::to_string(row));
    }
    columns = {std::make_shared<const TableColumn>(std::move(numbers)),
               std::make_shared<const TableColumn>(std::move(texts))};
    return std::make_unique<OwnedTableRows>(std::make_shared<const ColumnTable>(
        new_column_table({{"n", ColumnKind::Int}, {"s", ColumnKind::Str}}, std::move(columns),
                         range.end - range.start)
            .value()));
  }
};

// Each row's piece covers it, names it at its place in the piece's own rows
// (the piece's table holds the row's value there), and is clipped to a
// window; a row outside has none.
TEST(DecodedTableRows, PiecesForWholeColumnReads) {
  const ColumnTable twelve = numbered_decoded_table(12);
  const ColumnTableRows whole(twelve);
  const std::vector<RowRange> partitions = {{0, 5}, {5, 12}};
  const std::vector<FieldDescriptor> fields = {{"n", ColumnType::Int}, {"s", ColumnType::Str}};
  NumberedPartitions decoder;
  const ScannedPartitionRows scanned(partitions, fields, decoder);
  const RowSlice scanned_window(scanned, 3, 7);
  const RowSlice table_window(whole, 4, 6);

  struct Case {
    const char* name;
    const RowSource* source;
    std::uint64_t row;
    std::optional<std::array<std::uint64_t, 3>> piece;  // start, end, skip
  };
  const Case cases[] = {
      {"a table is one piece", &whole, 7, std::array<std::uint64_t, 3>{0, 12, 0}},
      {"a window of a table starts inside it", &table_window, 2, std::array<std::uint64_t, 3>{0, 6, 4}},
      {"first partition", &scanned, 4, std::array<std::uint64_t, 3>{0, 5, 0}},
      {"second partition", &scanned, 5, std::array<std::uint64_t, 3>{5, 12, 0}},
      {"a window's first piece is clipped at its start", &scanned_window, 0, std::array<std::uint64_t, 3>{0, 2, 3}},
      {"a window's second piece is clipped at its end", &scanned_window, 6, std::array<std::uint64_t, 3>{2, 7, 0}},
      {"past a table", &whole, 12, std::nullopt},
      {"past the partitions", &scanned, 12, std::nullopt},
      {"past a window", &scanned_window, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<PartitionPiece> piece = c.source->partition_at(c.row);
    ASSERT_EQ(piece.has_value(), c.piece.has_value());
    if (!piece) continue;
    EXPECT_EQ(piece->start, (*c.piece)[0]);
    EXPECT_EQ(piece->end, (*c.piece)[1]);
    EXPECT_EQ(piece->skip, (*c.piece)[2]);
    ASSERT_NE(piece->rows->table_column(0), nullptr);
    EXPECT_EQ(piece->rows->read_cell(c.row - piece->start + piece->skip, 0),
              c.source->read_cell(c.row, 0));
  }
  // Rows of one partition read one after another decode it once.
  ASSERT_TRUE(scanned.partition_at(0).has_value());
  const std::uint64_t before = decoder.decodes;
  for (std::uint64_t row = 5; row < 12; ++row) ASSERT_TRUE(scanned.partition_at(row).has_value());
  EXPECT_EQ(decoder.decodes, before + 1);
}

}  // namespace
}  // namespace quelt
