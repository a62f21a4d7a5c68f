/*
 * Checks the conversion of a PublicTable into a ColumnTable: which kinds and values carry over,
 * which are refused and with what error. The tests build input from small columns and batch sizes,
 * convert it, then compare fields, cells or the error. cells_of turns a converted column into
 * owned cells, so results can be compared with literals or with each other. Batches shape the
 * input and the reported error positions, while converted cells are read by table row.
 */
#include "adapters/public_table/public_column_table.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/public_columns.h"

namespace quelt {
namespace {

using testing::date_public_column;
using testing::datetime_public_column;
using testing::float_public_column;
using testing::int_public_column;
using testing::text_public_column;

// Rows are counted across the whole table, not per batch. The read result is dereferenced
// unchecked, so column must be one the table has.
std::vector<OwnedCell> cells_of(const ColumnTable& table, std::uint64_t column) {
  std::vector<OwnedCell> cells;
  for (std::uint64_t row = 0; row < table.rows(); ++row) {
    cells.push_back(own_cell(*read_table_cell(table, row, column)));
  }
  return cells;
}

TEST(PublicColumnTable, ConvertsEveryKind) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Three rows in batches of one and two: each column crosses a batch boundary and holds one
  // missing entry.
  auto table =
      public_table_from_batches({{"S", text_public_column({"a", std::nullopt, ""})},
                                 {"I", int_public_column({7, std::nullopt, -7})},
                                 {"F", float_public_column({nan, 1.5, std::nullopt})},
                                 {"D", date_public_column({-719'162, std::nullopt, 2'932'896})},
                                 {"T", datetime_public_column({-1, 86'400, std::nullopt})}},
                                {1, 2});
  ASSERT_TRUE(table.has_value());
  auto converted = column_table_from_public_table(*table);
  ASSERT_TRUE(converted.has_value());
  EXPECT_EQ(converted->fields(), (std::vector<ColumnField>{{"S", ColumnKind::Str},
                                                           {"I", ColumnKind::Int},
                                                           {"F", ColumnKind::Float},
                                                           {"D", ColumnKind::Date},
                                                           {"T", ColumnKind::DateTime}}));
  // An empty text stays a value and must not collapse into Missing.
  EXPECT_EQ(cells_of(*converted, 0),
            (std::vector<OwnedCell>{std::string("a"), Missing{}, std::string("")}));
  EXPECT_EQ(cells_of(*converted, 1),
            (std::vector<OwnedCell>{std::int64_t{7}, Missing{}, std::int64_t{-7}}));
  // NaN in row 0 arrives as Missing, just like the absent entry in row 2.
  EXPECT_EQ(cells_of(*converted, 2), (std::vector<OwnedCell>{Missing{}, 1.5, Missing{}}));
  // Dates are days from 1970-01-01. The two counts are the first and last days accepted: -719162
  // is 0001-01-01 and 2932896 is 9999-12-31.
  EXPECT_EQ(cells_of(*converted, 3),
            (std::vector<OwnedCell>{CalendarDate{1, 1, 1}, Missing{}, CalendarDate{9999, 12, 31}}));
  // Seconds from 1970-01-01 00:00:00, rounded down to the day when negative: -1 is the last second
  // of 1969-12-31, and 86400 is exactly one day later than the start.
  EXPECT_EQ(cells_of(*converted, 4),
            (std::vector<OwnedCell>{DateTime{{1969, 12, 31}, 23, 59, 59},
                                    DateTime{{1970, 1, 2}, 0, 0, 0}, Missing{}}));
}

// A table held only by the caller gives up its columns; one shared with a
// copy is converted by copying and stays whole.
TEST(PublicColumnTable, ConvertsAnOwnedTableByMovingItsColumns) {
  const auto make = [] {
    return public_table_from_batches({{"S", text_public_column({"a", std::nullopt})},
                                      {"I", int_public_column({7, std::nullopt})},
                                      {"D", date_public_column({0, std::nullopt})}},
                                     {2});
  };
  auto shared = make();
  ASSERT_TRUE(shared.has_value());
  // Passing an lvalue leaves the table usable afterwards; this result is the reference for both
  // moving conversions below.
  const auto copied = column_table_from_public_table(*shared);
  ASSERT_TRUE(copied.has_value());
  // The second holder has to exist before the move, or the conversion would be free to take the
  // columns.
  const PublicTable kept = *shared;
  const auto from_shared = column_table_from_public_table(std::move(*shared));
  ASSERT_TRUE(from_shared.has_value());
  // The bytes are still there after the conversion. The missing entry adds none, so the column's
  // bytes are just "a".
  EXPECT_EQ(kept.columns()[0].text().bytes, "a");
  auto owned = make();
  ASSERT_TRUE(owned.has_value());
  // No copy of this table exists, so this call takes the moving route; owned is not read again.
  const auto moved = column_table_from_public_table(std::move(*owned));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->fields(), copied->fields());
  for (std::uint64_t column = 0; column < 3; ++column) {
    EXPECT_EQ(cells_of(*moved, column), cells_of(*copied, column)) << column;
    EXPECT_EQ(cells_of(*from_shared, column), cells_of(*copied, column)) << column;
  }
}

TEST(PublicColumnTable, Refusals) {
  using column_table_error::InvalidColumn;
  using column_table_error::InvalidTable;
  using column_table_error::InvalidValue;
  // A day count of 10000-01-01 in the second batch, at its first row.
  auto late_date = public_table_from_batches(
      {{"A", int_public_column({1, 2, 3})}, {"D", date_public_column({0, 0, 2'932'897})}}, {2, 1});
  ASSERT_TRUE(late_date.has_value());
  // The bad day is row 2 of the table. With batches of two and one it is reported as row 0 of
  // batch 1, so the row in the error restarts with each batch.
  EXPECT_EQ(column_table_from_public_table(*late_date).error(),
            ColumnTableError(InvalidValue{1, 1, 0}));
  auto late_time =
      public_table_from_batches({{"T", datetime_public_column({0, 253'402'300'800LL})}}, {2});
  // 253402300800 is 10000-01-01 00:00:00, one second past the last accepted time. It sits at row 1
  // of the only batch.
  EXPECT_EQ(column_table_from_public_table(*late_time).error(),
            ColumnTableError(InvalidValue{0, 0, 1}));

  PublicList list = new_list_builder(int_public_column({}));
  // Closes one entry, giving the list column the single row that column A has; columns of unequal
  // length would already fail in new_public_table.
  finish_list_entry(list, false);
  auto with_list =
      new_public_table({{"A", int_public_column({1})}, {"L", PublicColumn::list(std::move(list))}});
  ASSERT_TRUE(with_list.has_value());
  // The refusal names the column by index, here 1 for "L", and no row, since the kind itself has
  // no place in a ColumnTable.
  EXPECT_EQ(column_table_from_public_table(*with_list).error(), ColumnTableError(InvalidColumn{1}));

  auto repeated = new_public_table({{"A", int_public_column({1})}, {"A", int_public_column({2})}});
  EXPECT_EQ(column_table_from_public_table(*repeated).error(), ColumnTableError(InvalidTable{}));
  auto unnamed = new_public_table({{"", int_public_column({1})}});
  EXPECT_EQ(column_table_from_public_table(*unnamed).error(), ColumnTableError(InvalidTable{}));
}

TEST(PublicColumnTable, TextColumnsFitUtf8OffsetsAsAWhole) {
  // Each batch fits, the column as a whole does not. The offsets claim the
  // bytes without holding them: only they are read before the refusal.
  Text text;
  for (const std::uint64_t size : {(std::uint64_t{1} << 31) - 1, std::uint64_t{1}}) {
    // back() is read on a fresh Text, so its offsets must already hold a starting entry. From 0
    // they run to 2147483647 and then 2147483648, one more than a signed 32-bit offset can hold.
    text.offsets.push_back(text.offsets.back() + size);
    push_presence_bit(text.validity, true);
  }
  // One row per batch is essential: with both rows in one batch, public_table_from_batches would
  // refuse the table itself and the conversion would never run.
  auto table = public_table_from_batches({{"S", PublicColumn::str(std::move(text))}}, {1, 1});
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(column_table_from_public_table(*table).error(),
            ColumnTableError(column_table_error::Representation{}));
}

}  // namespace
}  // namespace quelt
