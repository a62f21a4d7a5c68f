/*
 * Checks how public tables are built from columns and batch sizes, how they are joined, and how
 * their types and errors are put into words. Construction is tested for its limits on rows,
 * columns and text bytes per batch as well as for columns that disagree with the batches. Joining
 * is tested for keeping batch boundaries, values and list offsets, and for refusing tables whose
 * schemas differ. Two local helpers build text columns that only claim their size and columns
 * holding lists of texts.
 */
#include "adapters/public_table/public_table.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/large_blocks.h"
#include "support/public_columns.h"

namespace quelt {
namespace {

using testing::date_public_column;
using testing::float_public_column;
using testing::int_public_column;
using testing::text_public_column;

// A text column whose offsets claim these entry sizes, without holding the
// bytes: the batch checks read the offsets alone.
PublicColumn text_claiming(std::initializer_list<std::uint64_t> sizes) {
  Text text;
  for (const std::uint64_t size : sizes) {
    // Offsets are running totals, so each entry's size is the difference between two neighbours.
    text.offsets.push_back(text.offsets.back() + size);
    push_presence_bit(text.validity, true);
  }
  return PublicColumn::str(std::move(text));
}

// Builds a list column with one present row per inner vector; an empty vector gives a present list
// without items.
PublicColumn list_of_texts(std::initializer_list<std::vector<std::string_view>> entries) {
  PublicList list = new_list_builder(PublicColumn::str(Text()));
  for (const auto& entry : entries) {
    for (const std::string_view item : entry) push_text_cell(list.items.text(), item);
    // Closes the entry after its items have been pushed, so the order inside the loop decides
    // which items belong to which row.
    finish_list_entry(list, true);
  }
  return PublicColumn::list(std::move(list));
}

TEST(PublicTable, NewTablesHaveOneBatch) {
  auto empty = new_public_table({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->rows(), 0u);
  EXPECT_TRUE(empty->columns().empty());
  // A table without rows still has one batch, of size zero, rather than an empty batch list.
  EXPECT_EQ(empty->chunks(), std::vector<std::uint64_t>{0});

  auto table = new_public_table({{"A", int_public_column({1, std::nullopt, 3})},
                                 {"B", text_public_column({"x", "", std::nullopt})}});
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->rows(), 3u);
  EXPECT_EQ(table->chunks(), std::vector<std::uint64_t>{3});
  EXPECT_EQ(public_column_name(*table, 1), "B");
  const PublicTable copy = *table;
  // Copying a table shares the inner object instead of duplicating the columns, hence the
  // comparison of addresses and not of contents.
  EXPECT_EQ(&copy.inner(), &table->inner());
}

TEST(PublicTable, GeometryBeforeShape) {
  using table_error_code::InvalidTable;
  using table_error_code::Limit;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The sum of these sizes wraps to 0 in 64 bits and would pass a plain comparison. The limit is
  // reported instead, with no actual count because none can be represented.
  EXPECT_EQ(public_table_from_batches({}, {max, 1}).error(),
            TableErrorCode(Limit{"table_rows", 10'000'000, std::nullopt}));
  std::vector<NamedPublicColumn> many;
  for (int i = 0; i < 1'025; ++i) many.emplace_back("C", int_public_column({}));
  // One column more than the 1024 allowed; here the actual count is known and reported.
  EXPECT_EQ(new_public_table(many).error(), TableErrorCode(Limit{"columns", 1'024, 1'025}));
  // The column has one row and the batch claims 10000001, so the shape is wrong too. The limit has
  // to win, which fixes the order of the checks.
  EXPECT_EQ(public_table_from_batches({{"A", int_public_column({1})}}, {10'000'001}).error(),
            TableErrorCode(Limit{"table_rows", 10'000'000, 10'000'001}));
  // Within the limits, the columns must still agree with each other on the number of rows.
  EXPECT_EQ(
      new_public_table({{"A", int_public_column({1, 2})}, {"B", int_public_column({1})}}).error(),
      TableErrorCode(InvalidTable{}));
  // The batch sizes must add up to the column length: 1 is not 2.
  EXPECT_EQ(public_table_from_batches({{"A", int_public_column({1, 2})}}, {1}).error(),
            TableErrorCode(InvalidTable{}));
}

TEST(PublicTable, EveryTextBatchFitsUtf8Offsets) {
  // 2147483647, the largest signed 32-bit offset.
  const std::uint64_t below = (std::uint64_t{1} << 31) - 1;
  const TableErrorCode refused =
      table_error_code::Representation{"Arrow Utf8 signed 32-bit offsets"};
  // The column claims 4294967294 bytes in total, yet each one-row batch stays at the limit. The
  // check applies to each batch, not to the column.
  EXPECT_TRUE(public_table_from_batches({{"S", text_claiming({below, below})}}, {1, 1}));
  EXPECT_EQ(public_table_from_batches({{"S", text_claiming({below, below})}}, {2}).error(),
            refused);
  // The smallest excess: 2147483647 + 1 bytes in one batch is one too many.
  EXPECT_EQ(public_table_from_batches({{"S", text_claiming({below, 1})}}, {2}).error(), refused);

  // The items of a list in one batch.
  PublicList list = new_list_builder(text_claiming({below, 1}));
  // Makes one entry of items 0 and 1. The table has a single batch, so that batch reaches both
  // items and their 2147483648 claimed bytes.
  list.offsets.push_back(2);
  push_presence_bit(list.validity, true);
  EXPECT_EQ(new_public_table({{"L", PublicColumn::list(std::move(list))}}).error(), refused);
}

TEST(PublicTable, TypeTextsAndErrors) {
  PublicList inner = new_list_builder(PublicColumn::str(Text()));
  PublicList outer = new_list_builder(PublicColumn::list(std::move(inner)));
  // The text follows the nesting of the columns, two lists around a str. None of them has a row,
  // so the type cannot depend on values.
  EXPECT_EQ(public_type_text(PublicColumn::list(std::move(outer))), "list<list<str>>");
  EXPECT_EQ(public_type_text(PublicColumn::list(new_list_builder(date_public_column({})))),
            "list<date>");
  EXPECT_EQ(public_type_text(testing::datetime_public_column({})), "datetime");
  EXPECT_EQ(public_type_text(float_public_column({})), "float");

  // The limit's name and numbers stay in the code value; the message is fixed and mentions
  // neither.
  EXPECT_EQ(table_error(table_error_code::Limit{"columns", 1'024, 1'025}),
            (TableError{"limit", "table geometry exceeds fixed limit"}));
  // Unlike the limit, a representation error passes its own text through as the message.
  EXPECT_EQ(table_error(table_error_code::Representation{"Arrow Utf8 signed 32-bit offsets"}),
            (TableError{"representation", "Arrow Utf8 signed 32-bit offsets"}));
  EXPECT_EQ(table_error(table_error_code::InvalidTable{}),
            (TableError{"invalid_table", "invalid table schema or value"}));
  EXPECT_EQ(table_error(table_error_code::Internal{}),
            (TableError{"internal", "internal table codec failure"}));
}

TEST(PublicTable, JoiningKeepsBatchesAndValues) {
  auto first = public_table_from_batches({{"N", int_public_column({1, 2, std::nullopt, 4, 5})},
                                          {"L", list_of_texts({{"a"}, {}, {"b", "c"}, {"d"}, {}})}},
                                         {2, 3});
  auto second = public_table_from_batches(
      {{"N", int_public_column({6, 7, 8, 9})}, {"L", list_of_texts({{"e"}, {}, {}, {"f", "g"}})}},
      {4});
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Both tables are dereferenced into the list as copies, so first and second remain usable.
  auto joined = concat_public_tables({*first, *second});
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->rows(), 9u);
  EXPECT_EQ(joined->chunks(), (std::vector<std::uint64_t>{2, 3, 4}));
  const IntValues& numbers = joined->columns()[0].int64_values();
  // The missing entry keeps a slot holding 0, which keeps later rows aligned; only the validity
  // bits tell it from a real 0.
  EXPECT_EQ(numbers.values, (LargeVector<std::int64_t>{1, 2, 0, 4, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(is_present(numbers.validity, 2));
  const PublicList& lists = joined->columns()[1].list();
  // The second table's offsets are moved up by the four items of the first: its list sizes 1, 0,
  // 0, 2 continue from 4 as 5, 5, 5, 7. Unshifted offsets would point back into the first table's
  // items.
  EXPECT_EQ(lists.offsets, (std::vector<std::uint64_t>{0, 1, 1, 3, 4, 4, 5, 5, 5, 7}));
  // Items run from "a" to "g" across both tables, so index 6 is the last item of the second one.
  EXPECT_EQ(text_cell_at(lists.items.text(), 6), "g");

  // Joining nothing succeeds and gives the same single zero-row batch as a table built without
  // columns.
  auto none = concat_public_tables({});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->chunks(), std::vector<std::uint64_t>{0});
}

TEST(PublicTable, JoinedTablesMustAgree) {
  // One-row tables sharing column "A" and differing only in the second column. The result is
  // dereferenced unchecked, so the column passed in must also have one row.
  const auto table = [](const char* name, PublicColumn column) {
    return *new_public_table({{"A", int_public_column({1})}, {name, std::move(column)}});
  };
  const TableErrorCode invalid = table_error_code::InvalidTable{};
  // Same names, different kinds: int and float are not merged.
  EXPECT_EQ(concat_public_tables(
                {table("B", int_public_column({1})), table("B", float_public_column({1.0}))})
                .error(),
            invalid);
  // Names are compared with case, so "B" and "b" are different columns.
  EXPECT_EQ(
      concat_public_tables({table("B", int_public_column({1})), table("b", int_public_column({1}))})
          .error(),
      invalid);
  // The first table is a prefix of the second, which is not enough: the number of columns must
  // match as well.
  EXPECT_EQ(concat_public_tables({*new_public_table({{"A", int_public_column({1})}}),
                                  table("B", int_public_column({1}))})
                .error(),
            invalid);
}

}  // namespace
}  // namespace quelt
