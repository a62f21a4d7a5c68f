/*
 * Exports tables through the Arrow C data interface and reads the structs back as a consumer
 * would, comparing schemas, cells, offsets, null bitmaps and buffer addresses. Two builders make a
 * small sample table with a nested list column; other tests fill their own columns to reach a
 * certain layout. A test either drives a stream, calling get_next until an array comes back with a
 * null release, or exports one batch straight from the table's cached view. The structs are plain
 * C without destructors, so each test must call release itself, and only after it has read what it
 * needs.
 */
#include "adapters/arrow_bridge/arrow_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/arrow_bridge/arrow_c_abi.h"
#include "adapters/public_table/public_cells.h"
#include "support/arrow_consumer.h"
#include "support/output_tables.h"
#include "support/public_columns.h"

namespace quelt {
namespace {

using testing::field;
using testing::Ints;
using testing::read_offsets;
using testing::read_schema;
using testing::read_texts;
using testing::read_values;
using testing::SchemaNode;
using testing::Texts;
using testing::valid_at;
using testing::date_public_column;
using testing::datetime_public_column;
using testing::float_public_column;
using testing::int_public_column;
using testing::text_public_column;

// A list<list<int>> column: [[1], [2, 3]], missing, [], [[], [4]].
PublicColumn nested_int_lists() {
  // The inner lists are filled first and then wrapped. After the four entries below their offsets
  // are 0, 1, 3, 3, 4 over the items 1, 2, 3, 4.
  PublicList inner = new_list_builder(int_public_column({}));
  const auto inner_entry = [&](std::initializer_list<std::int64_t> items) {
    for (const std::int64_t item : items) push_wide_cell(inner.items.int64_values(), item);
    finish_list_entry(inner, true);
  };
  inner_entry({1});
  inner_entry({2, 3});
  inner_entry({});
  inner_entry({4});
  PublicList lists = new_list_builder(PublicColumn::list(std::move(inner)));
  // Outer entries over the four inner lists: [0, 2), missing, [2, 2), [2, 4).
  lists.offsets = {0, 2, 2, 2, 4};
  // One presence bit per entry, so four bits go with five offsets. The missing entry still needs
  // its offset, and its range [2, 2) is empty, so no inner list belongs to it.
  for (const bool present : {true, false, true, true}) push_presence_bit(lists.validity, present);
  return PublicColumn::list(std::move(lists));
}

PublicTable sample_table() {
  auto table = public_table_from_batches(
      {{"S", text_public_column({"ab", std::nullopt, "cde", "", "\xC3\xA9"})},
       {"I", int_public_column({1, 2, 3, std::nullopt, 5})},
       {"F", float_public_column({0.5, std::nullopt, -1.0, 2.0, 3.0})},
       {"D", date_public_column({0, -1, std::nullopt, 19'000, 1})},
       {"T", datetime_public_column({86'400, std::nullopt, 0, -1, 7})},
       {"L",
        [] {
          PublicColumn column = nested_int_lists();
          // A fifth entry so that the column has the table's rows.
          PublicList& list = column.list();
          // Repeating the last offset, 4, makes the entry [4, 4): present but empty, taking no
          // inner list.
          list.offsets.push_back(list.offsets.back());
          push_presence_bit(list.validity, true);
          return column;
        }()}},
      {3, 2});
  // The ASSERT macros return without a value, so a function that returns a table can only use
  // EXPECT.
  EXPECT_TRUE(table.has_value());
  return std::move(*table);
}

TEST(ArrowBridge, StreamOfBatchesReadsBackAndReleasesEverything) {
  const PublicTable table = sample_table();
  ArrowArrayStream stream{};
  export_public_table_stream(table, &stream);
  ASSERT_NE(stream.release, nullptr);

  ArrowSchema schema{};
  ASSERT_EQ(stream.get_schema(&stream, &schema), 0);
  // The format strings are Arrow's own: +s a struct, u UTF-8 text, l a 64-bit integer, g a double,
  // tdD days since 1970, tss: seconds without a time zone, +l a list. A batch is a struct whose
  // children are the columns, which is why the root has an empty name.
  const SchemaNode expected_schema{
      "+s",
      "",
      0,
      false,
      {field("S", "u"), field("I", "l"), field("F", "g"), field("D", "tdD"), field("T", "tss:"),
       field("L", "+l", {field("item", "+l", {field("item", "l")})})}};
  EXPECT_EQ(read_schema(schema), expected_schema);
  schema.release(&schema);
  // A release callback nulls its struct's own release pointer, and that null is how a consumer
  // tells a struct that is done from a live one.
  EXPECT_EQ(schema.release, nullptr);

  std::vector<std::int64_t> lengths;
  Texts texts;
  Ints ints;
  std::vector<std::optional<double>> floats;
  std::vector<std::optional<std::int32_t>> days;
  Ints seconds;
  std::vector<std::vector<std::int32_t>> text_offsets;
  std::vector<bool> int_null_buffers;
  // The stream has no batch count. The end is a get_next that succeeds and leaves release null, so
  // the return code has to be checked before release is.
  while (true) {
    ArrowArray batch{};
    ASSERT_EQ(stream.get_next(&stream, &batch), 0);
    if (batch.release == nullptr) break;
    lengths.push_back(batch.length);
    // A struct array has one buffer, its null bitmap. It is null here because a table row as such
    // is never missing; only cells in the children are.
    EXPECT_EQ(batch.n_buffers, 1);
    EXPECT_EQ(batch.buffers[0], nullptr);
    EXPECT_EQ(batch.null_count, 0);
    ASSERT_EQ(batch.n_children, 6);
    for (std::int64_t i = 0; i < batch.n_children; ++i) {
      EXPECT_EQ(batch.children[i]->length, batch.length);
      EXPECT_EQ(batch.children[i]->offset, 0);
    }
    for (auto& text : read_texts(*batch.children[0])) texts.push_back(std::move(text));
    text_offsets.push_back(read_offsets(*batch.children[0]));
    for (auto value : read_values<std::int64_t>(*batch.children[1])) ints.push_back(value);
    // Buffer 0 is the null bitmap. Whether it exists is recorded per batch, since the values read
    // back alone could not show that a needless one was sent.
    int_null_buffers.push_back(batch.children[1]->buffers[0] != nullptr);
    for (auto value : read_values<double>(*batch.children[2])) floats.push_back(value);
    for (auto value : read_values<std::int32_t>(*batch.children[3])) days.push_back(value);
    for (auto value : read_values<std::int64_t>(*batch.children[4])) seconds.push_back(value);
    // The cells and offsets have been copied into the vectors above, so the batch's buffers may go
    // before the next one is asked for.
    batch.release(&batch);
    EXPECT_EQ(batch.release, nullptr);
  }
  EXPECT_EQ(lengths, (std::vector<std::int64_t>{3, 2}));
  EXPECT_EQ(texts, (Texts{"ab", std::nullopt, "cde", "", "\xC3\xA9"}));
  // The second batch's offsets start at 0 again.
  EXPECT_EQ(text_offsets, (std::vector<std::vector<std::int32_t>>{{0, 2, 2, 5}, {0, 0, 2}}));
  EXPECT_EQ(ints, (Ints{1, 2, 3, std::nullopt, 5}));
  // A batch range without a missing entry has no null buffer.
  EXPECT_EQ(int_null_buffers, (std::vector<bool>{false, true}));
  EXPECT_EQ(floats, (std::vector<std::optional<double>>{0.5, std::nullopt, -1.0, 2.0, 3.0}));
  EXPECT_EQ(days, (std::vector<std::optional<std::int32_t>>{0, -1, std::nullopt, 19'000, 1}));
  // Date-times go out as the seconds they are.
  EXPECT_EQ(seconds, (Ints{86'400, std::nullopt, 0, -1, 7}));

  // The end repeats; the stream frees everything on release.
  ArrowArray after{};
  ASSERT_EQ(stream.get_next(&stream, &after), 0);
  EXPECT_EQ(after.release, nullptr);
  EXPECT_EQ(stream.get_last_error(&stream), nullptr);
  stream.release(&stream);
  EXPECT_EQ(stream.release, nullptr);
}

// Columns filled from a frame go out in two batches and read back as the
// cells they were filled from.
TEST(ArrowBridge, FilledColumnsReadBackThroughTheCInterface) {
  const OutputTable frame = testing::output_table_of({
      {"S", ColumnType::Str, {std::string("ab"), Missing{}, std::string(""), std::string("x")}},
      {"I", ColumnType::Int, {std::int64_t{5}, Missing{}, std::int64_t{-1}, std::int64_t{7}}},
      {"F", ColumnType::Float, {-0.0, 1.5, Missing{}, 2.0}},
      {"D",
       ColumnType::Date,
       {CalendarDate{1970, 1, 1}, CalendarDate{1969, 12, 31}, CalendarDate{2000, 3, 1},
        CalendarDate{1900, 3, 1}}},
      {"T",
       ColumnType::DateTime,
       {DateTime{CalendarDate{1970, 1, 2}, 0, 0, 1}, Missing{},
        DateTime{CalendarDate{1969, 12, 31}, 23, 59, 59}, Missing{}}},
  });
  // One position for each of the five fields requested below, here the frame's columns in their
  // own order.
  const std::vector<std::uint64_t> positions = {0, 1, 2, 3, 4};
  auto columns = fill_table_columns(FrameCells{frame.buffers, frame.rows},
                                    {{"S", ColumnType::Str},
                                     {"I", ColumnType::Int},
                                     {"F", ColumnType::Float},
                                     {"D", ColumnType::Date},
                                     {"T", ColumnType::DateTime}},
                                    positions, 0, 4);
  ASSERT_TRUE(columns.has_value());
  const auto table = public_table_from_batches(std::move(*columns), {2, 2});
  ASSERT_TRUE(table.has_value());

  ArrowArrayStream stream{};
  export_public_table_stream(*table, &stream);
  Texts texts;
  Ints ints;
  std::vector<std::optional<double>> floats;
  std::vector<std::optional<std::int32_t>> days;
  Ints seconds;
  while (true) {
    ArrowArray batch{};
    ASSERT_EQ(stream.get_next(&stream, &batch), 0);
    if (batch.release == nullptr) break;
    ASSERT_EQ(batch.n_children, 5);
    for (auto& text : read_texts(*batch.children[0])) texts.push_back(std::move(text));
    for (auto value : read_values<std::int64_t>(*batch.children[1])) ints.push_back(value);
    for (auto value : read_values<double>(*batch.children[2])) floats.push_back(value);
    for (auto value : read_values<std::int32_t>(*batch.children[3])) days.push_back(value);
    for (auto value : read_values<std::int64_t>(*batch.children[4])) seconds.push_back(value);
    batch.release(&batch);
  }
  stream.release(&stream);
  EXPECT_EQ(texts, (Texts{"ab", std::nullopt, "", "x"}));
  EXPECT_EQ(ints, (Ints{5, std::nullopt, -1, 7}));
  // The size is asserted first because the next lines index into the vector.
  ASSERT_EQ(floats.size(), 4U);
  // Minus zero equals zero, so a comparison of values would pass even if the sign were lost; only
  // the sign bit shows it.
  EXPECT_TRUE(std::signbit(*floats[0]));
  EXPECT_EQ(floats[2], std::nullopt);
  // 2000-03-01 is 10,957 days to the start of 2000 plus 31 and 29, as 2000 is a leap year.
  // 1900-03-01 is -25,567 plus 31 and 28, as 1900 is not.
  EXPECT_EQ(days, (std::vector<std::optional<std::int32_t>>{0, -1, 11'017, -25'508}));
  // One second past midnight on 1970-01-02 is 86,400 + 1, and the last second of 1969 is -1, so
  // times before the epoch count down from zero.
  EXPECT_EQ(seconds, (Ints{86'401, std::nullopt, -1, std::nullopt}));
}

// Batches that start on a presence word and batches that do not, with
// lengths that end inside a byte: each batch's bitmap and null count are its
// own rows'.
TEST(ArrowBridge, NullBitmapsOfBatchesOnAndOffWordBoundaries) {
  std::vector<std::optional<std::int64_t>> values;
  // Besides every third row, the rows at the seams are missing: 63 ends the first batch, 64 starts
  // the second and 133 ends it. A bitmap cut one row too early or too late would then give a wrong
  // count.
  for (std::int64_t row = 0; row < 200; ++row) {
    values.push_back(row % 3 == 0 || row == 63 || row == 64 || row == 133
                         ? std::nullopt
                         : std::optional<std::int64_t>(row));
  }
  IntValues column;
  for (const std::optional<std::int64_t>& value : values) push_wide_cell(column, value);
  // The batches start at rows 0, 64, 134 and 195. The first two are on a 64-bit word; 134 and 195
  // are not even on a byte, so their bits have to be shifted into place.
  const std::vector<std::uint64_t> lengths = {64, 70, 61, 5};
  auto table = public_table_from_batches({{"I", PublicColumn::int64(std::move(column))}}, lengths);
  ASSERT_TRUE(table.has_value());
  ArrowArrayStream stream{};
  export_public_table_stream(*table, &stream);
  std::vector<std::optional<std::int64_t>> read;
  std::uint64_t start = 0;
  for (const std::uint64_t length : lengths) {
    ArrowArray batch{};
    ASSERT_EQ(stream.get_next(&stream, &batch), 0);
    ASSERT_NE(batch.release, nullptr);
    const auto cells = read_values<std::int64_t>(*batch.children[0]);
    // The expected count comes from the source values, not from the column. For rows 64 to 133 it
    // is 25: the 23 multiples of three from 66 to 132, and rows 64 and 133.
    const auto nulls =
        std::count(values.begin() + static_cast<std::ptrdiff_t>(start),
                   values.begin() + static_cast<std::ptrdiff_t>(start + length), std::nullopt);
    EXPECT_EQ(batch.children[0]->null_count, nulls) << "batch at " << start;
    // Bits past the batch's last row are clear.
    if (length % 8 != 0) {
      // With 70 rows the last byte is number 8 and holds six rows, so shifting it right by 6
      // leaves the two unused bits, which must be zero. A length divisible by 8 has no such byte
      // and is left out, as the index would lie past its rows.
      const auto* bitmap = static_cast<const std::uint8_t*>(batch.children[0]->buffers[0]);
      EXPECT_EQ(bitmap[length / 8] >> (length % 8), 0) << "batch at " << start;
    }
    read.insert(read.end(), cells.begin(), cells.end());
    batch.release(&batch);
    start += length;
  }
  stream.release(&stream);
  EXPECT_EQ(read, values);
}

TEST(ArrowBridge, NestedListsKeepTheirOffsetsAndNulls) {
  const PublicTable table = sample_table();
  ArrowArray batch{};
  // Exports one batch of the cached view directly, without a stream. The array still has to be
  // released like one from get_next.
  export_arrow_record_batch(arrow_view_batches(table)[0], &batch);
  const ArrowArray& lists = *batch.children[5];
  ASSERT_EQ(lists.n_buffers, 2);
  ASSERT_EQ(lists.n_children, 1);
  // Row 1 is missing and row 2 is empty. Both repeat the offset 2, so only the bitmap tells them
  // apart.
  EXPECT_EQ(read_offsets(lists), (std::vector<std::int32_t>{0, 2, 2, 2}));
  EXPECT_EQ(lists.null_count, 1);
  EXPECT_FALSE(valid_at(lists, 1));
  const ArrowArray& inner = *lists.children[0];
  // The child is cut to the inner lists this batch uses, [1] and [2, 3], although the column holds
  // four.
  EXPECT_EQ(inner.length, 2);
  EXPECT_EQ(read_offsets(inner), (std::vector<std::int32_t>{0, 1, 3}));
  EXPECT_EQ(inner.buffers[0], nullptr);
  EXPECT_EQ(read_values<std::int64_t>(*inner.children[0]), (Ints{1, 2, 3}));

  // The second batch starts at inner list 2: its offsets are rebased.
  ArrowArray second{};
  export_arrow_record_batch(arrow_view_batches(table)[1], &second);
  const ArrowArray& second_lists = *second.children[5];
  // The column's offsets for these rows are 2, 4, 4; less the first they are 0, 2, 2. One level
  // down the inner offsets 3, 3, 4 become 0, 0, 1, so each level is rebased by its own start.
  EXPECT_EQ(read_offsets(second_lists), (std::vector<std::int32_t>{0, 2, 2}));
  EXPECT_EQ(read_offsets(*second_lists.children[0]), (std::vector<std::int32_t>{0, 0, 1}));
  EXPECT_EQ(read_values<std::int64_t>(*second_lists.children[0]->children[0]), (Ints{4}));

  // A consumer may move a child out and release it on its own.
  ArrowArray moved = *batch.children[0];
  // Moving is a copy of the struct followed by nulling the source's release. Without the null the
  // batch would release the child too, and it would be freed twice.
  batch.children[0]->release = nullptr;
  batch.release(&batch);
  // The read comes after the batch's release on purpose: it shows that the moved child keeps its
  // own buffers alive.
  EXPECT_EQ(read_texts(moved), (Texts{"ab", std::nullopt, "cde"}));
  moved.release(&moved);
  second.release(&second);
}

TEST(ArrowBridge, TablesWithoutColumnsStillHaveBatches) {
  // With no columns to count rows in, the batch lengths are the only record of them.
  auto table = public_table_from_batches({}, {3, 0});
  ASSERT_TRUE(table.has_value());
  ArrowArrayStream stream{};
  export_public_table_stream(*table, &stream);
  std::vector<std::int64_t> lengths;
  while (true) {
    ArrowArray batch{};
    ASSERT_EQ(stream.get_next(&stream, &batch), 0);
    // The second batch has length 0 but a live release, so an empty batch is not taken for the end
    // of the stream.
    if (batch.release == nullptr) break;
    lengths.push_back(batch.length);
    EXPECT_EQ(batch.n_children, 0);
    batch.release(&batch);
  }
  EXPECT_EQ(lengths, (std::vector<std::int64_t>{3, 0}));
  stream.release(&stream);
}

TEST(ArrowBridge, TheViewIsBuiltOnceAndShared) {
  const PublicTable table = sample_table();
  // The copy is made before the view exists, so the equal addresses below mean that the view lives
  // in storage both tables share and not in either table object.
  const PublicTable copy = table;
  const ArrowView& view = init_arrow_view(table);
  EXPECT_EQ(&init_arrow_view(copy), &view);
  EXPECT_EQ(&arrow_view_schema(table), view.schema.get());
  EXPECT_EQ(view.batches.size(), 2u);
  // A stream shares the arrays, not copies of them.
  ArrowArrayStream stream{};
  export_public_table_stream(table, &stream);
  ArrowArray batch{};
  ASSERT_EQ(stream.get_next(&stream, &batch), 0);
  // Buffer 1 of an integer column holds its values. Equal addresses rule out a copy that equal
  // contents would hide.
  EXPECT_EQ(batch.children[1]->buffers[1], view.batches[0].columns[1]->buffers[1].data());
  batch.release(&batch);
  stream.release(&stream);
}

// The exported arrays borrow the table's value, text and bitmap buffers
// where Arrow's layout is theirs (a batch that starts on a byte and ends on
// one or at the column's end), and every exported array, a child moved out
// of its batch included, holds the table until it is released.
TEST(ArrowBridge, BatchesBorrowTheTableAndHoldItUntilReleased) {
  IntValues int_column;
  Text text_column;
  Texts texts;
  for (std::int64_t row = 0; row < 130; ++row) {
    const bool missing = row % 5 == 0;
    texts.push_back(missing ? std::nullopt : std::optional<std::string>(std::to_string(row)));
    push_wide_cell(int_column, missing ? std::nullopt : std::optional<std::int64_t>(row));
    push_text_cell(text_column, texts.back());
  }
  // Optional so that the test can drop the table while exported arrays are still out.
  std::optional<PublicTable> table;
  {
    auto made = public_table_from_batches({{"I", PublicColumn::int64(std::move(int_column))},
                                           {"S", PublicColumn::str(std::move(text_column))}},
                                          {64, 66});
    ASSERT_TRUE(made.has_value());
    table = std::move(*made);
  }
  // A weak pointer watches the storage without keeping it alive, so expired() tells whether
  // anything else still does.
  const std::weak_ptr<const void> storage = table->shared_storage();
  const IntValues& values = table->columns()[0].int64_values();
  const Text& text = table->columns()[1].text();
  // The presence words seen as bytes, eight rows to a byte: row 64 is at byte 8, the start of the
  // second word.
  const auto* words = reinterpret_cast<const std::uint8_t*>(values.validity.words().data());

  ArrowArrayStream stream{};
  export_public_table_stream(*table, &stream);
  ArrowArray first{};
  ArrowArray second{};
  ASSERT_EQ(stream.get_next(&stream, &first), 0);
  ASSERT_EQ(stream.get_next(&stream, &second), 0);
  // The stream goes before its batches are read; they do not depend on it.
  stream.release(&stream);
  // Rows [64, 130): 66 rows end inside a byte, at the column's end.
  EXPECT_EQ(second.children[0]->buffers[0], words + 8);
  EXPECT_EQ(second.children[0]->buffers[1], values.values.data() + 64);
  // Text data is buffer 2, after the bitmap and the offsets. The bytes can be borrowed from the
  // batch's first text onward, with offsets that start at 0.
  EXPECT_EQ(second.children[1]->buffers[2], text.bytes.data() + text.offsets[64]);
  EXPECT_EQ(first.children[0]->buffers[1], values.values.data());

  // From here only the two exported batches hold the storage. The references and pointers taken
  // from the table above are not used again.
  table.reset();
  EXPECT_FALSE(storage.expired());
  // A consumer moves the second batch's text child out and releases the
  // batches; the child alone still holds the table.
  ArrowArray child = *second.children[1];
  second.children[1]->release = nullptr;
  first.release(&first);
  second.release(&second);
  EXPECT_FALSE(storage.expired());
  EXPECT_EQ(read_texts(child), Texts(texts.begin() + 64, texts.end()));
  child.release(&child);
  // The child was the last holder. If the table and its cached arrays owned each other in a cycle,
  // the storage would outlive this release.
  EXPECT_TRUE(storage.expired());
}

TEST(ArrowBridge, SchemaOfChosenColumnTableFields) {
  const std::vector<ColumnField> fields = {{"A", ColumnKind::Str},
                                           {"B", ColumnKind::DateTime},
                                           {"A", ColumnKind::Int},
                                           {"C", ColumnKind::Date}};
  // The result follows the chosen names, in their order and with repeats. A stands for two fields,
  // and the first one, the text, is taken.
  const std::vector<std::string> names = {"C", "A", "C"};
  const auto schema = arrow_schema_for_fields(fields, names);
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(*schema,
            (ArrowSchemaFields{
                {"C", {"tdD", {}}, true}, {"A", {"u", {}}, true}, {"C", {"tdD", {}}, true}}));
  // A single unknown name refuses the whole schema, even though A is found.
  const std::vector<std::string> absent = {"A", "Z"};
  EXPECT_EQ(arrow_schema_for_fields(fields, absent), std::nullopt);

  ArrowSchema exported{};
  export_arrow_schema(*schema, &exported);
  EXPECT_EQ(
      read_schema(exported),
      (SchemaNode{"+s", "", 0, false, {field("C", "tdD"), field("A", "u"), field("C", "tdD")}}));
  exported.release(&exported);
}

}  // namespace
}  // namespace quelt
