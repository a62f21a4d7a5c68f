/*
 * Exercises a column buffer that holds its cells in a store for one kind and changes its variant
 * as other cells arrive. Small cases first check single pushes, writes, truncations and resizes,
 * down to the placeholder values and text bytes that lie behind the rows. Gathering, appending and
 * retaining many rows are then compared with per-cell pushes, for variant as well as cells. Two
 * lower-level lists, one of text ranges and one of bits, are tested by themselves.
 */
#include "core/dataset/columnar/buffers/column_buffer.h"

#include <gtest/gtest.h>

#include <optional>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/internal_error.h"
#include "support/column_cells.h"

namespace quelt {
namespace {

using testing::buffer_cells;
using testing::buffer_of;

// Wraps a plain value as an OwnedCell, so that a literal 1 becomes a std::int64_t. The helper for
// texts likewise makes a std::string that owns its bytes.
OwnedCell int_cell(std::int64_t value) { return value; }
OwnedCell str_cell(const char* text) { return std::string(text); }
const OwnedCell kNone = Missing{};

TEST(ColumnBuffer, KindTransitionsFollowThePushedCells) {
  // Missing, Missing, then Int 5: an Int buffer of three rows.
  ColumnBuffer buffer;
  // Missing cells alone settle no kind. The first real value does, and the rows before it go on
  // reading Missing.
  push_column_cell(buffer, Missing{});
  push_column_cell(buffer, Missing{});
  EXPECT_EQ(buffer.variant(), BufferVariant::AllMissing);
  push_column_cell(buffer, std::int64_t{5});
  EXPECT_EQ(buffer.variant(), BufferVariant::Int);
  EXPECT_EQ(buffer_cells(buffer), (std::vector<OwnedCell>{kNone, kNone, int_cell(5)}));

  // An Int buffer receiving a text or a float keeps every value as Owned.
  ColumnBuffer ints = buffer_of({int_cell(1), kNone});
  push_column_cell(ints, std::string_view("a"));
  EXPECT_EQ(ints.variant(), BufferVariant::Owned);
  EXPECT_EQ(buffer_cells(ints), (std::vector<OwnedCell>{int_cell(1), kNone, str_cell("a")}));
  ColumnBuffer widened = buffer_of({int_cell(1)});
  // The Int is not stored as a float, although 1 would convert exactly. Mixing the two kinds leads
  // to Owned.
  push_column_cell(widened, 2.5);
  EXPECT_EQ(widened.variant(), BufferVariant::Owned);

  // A Date read back and pushed into a DateTime buffer stays a Date.
  const CalendarDate day{2020, 1, 1};
  ColumnBuffer datetimes = buffer_of({DateTime{day, 1, 2, 3}});
  // The cell is read from a temporary buffer, which lives until the end of the whole expression
  // and so outlasts the push.
  push_column_cell(datetimes, read_column_cell(buffer_of({day}), 0));
  EXPECT_EQ(datetimes.variant(), BufferVariant::Owned);
  EXPECT_EQ(read_owned_cell(datetimes, 1), OwnedCell(day));
}

TEST(ColumnBuffer, EmptyDateBufferTurnsAllMissingOnAMissingCell) {
  // There is no date yet that could stand as the placeholder of a missing row, so the variant
  // gives way to AllMissing. The first date pushed later brings Date back.
  ColumnBuffer dates(column_storage::DateValues{});
  push_missing_cell(dates);
  EXPECT_EQ(dates.variant(), BufferVariant::AllMissing);
  EXPECT_EQ(dates.rows(), 1u);
  push_column_cell(dates, CalendarDate{2020, 1, 1});
  EXPECT_EQ(dates.variant(), BufferVariant::Date);
  EXPECT_EQ(buffer_cells(dates), (std::vector<OwnedCell>{kNone, CalendarDate{2020, 1, 1}}));

  // A missing row after a date copies it as the placeholder; it reads Missing.
  ColumnBuffer more = buffer_of({CalendarDate{2021, 6, 15}});
  push_missing_cell(more);
  // This looks at the stored value directly, past the validity that makes the row read Missing.
  // Code that reads values without asking for validity would take this row for 15 June 2021.
  EXPECT_EQ(more.get_if<column_storage::DateValues>()->values[1], (CalendarDate{2021, 6, 15}));
  EXPECT_EQ(read_owned_cell(more, 1), kNone);
}

TEST(ColumnBuffer, WritesOverwriteAndKeepTheOldTextBytes) {
  ColumnBuffer ints = buffer_of({int_cell(1), int_cell(2)});
  write_column_cell(ints, 0, Missing{});
  EXPECT_EQ(read_owned_cell(ints, 0), kNone);
  // Writing a value must also mark the row as present again, or row 0 would go on reading Missing.
  write_column_cell(ints, 0, std::int64_t{7});
  EXPECT_EQ(read_owned_cell(ints, 0), int_cell(7));

  ColumnBuffer texts = buffer_of({str_cell("x"), str_cell("yz")});
  // The new text goes to the end of the store and row 0 is pointed at it. The old x stays in
  // front, where no row reaches it, so the store grows from xyz to xyzabc.
  write_column_cell(texts, 0, std::string_view("abc"));
  EXPECT_EQ(buffer_cells(texts), (std::vector<OwnedCell>{str_cell("abc"), str_cell("yz")}));
  EXPECT_EQ(texts.get_if<column_storage::Text>()->bytes, "xyzabc");

  // Truncating a text buffer keeps its store; a later push appends after it.
  truncate_column(texts, 0);
  // The column has no rows now but still six bytes, so q lands at offset 6. Row 0 must read that
  // byte and not the x at the front.
  push_column_cell(texts, std::string_view("q"));
  EXPECT_EQ(texts.get_if<column_storage::Text>()->bytes, "xyzabcq");
  EXPECT_EQ(read_owned_cell(texts, 0), str_cell("q"));

  // Reading past the end depends on the variant: AllMissing with 3 rows answers Missing for row
  // 10, while an Int buffer with 2 rows throws for row 2.
  EXPECT_EQ(read_owned_cell(ColumnBuffer(column_storage::AllMissing{3}), 10), kNone);
  EXPECT_THROW(read_column_cell(ints, 2), InternalError);
  EXPECT_THROW(write_column_cell(ints, 2, Missing{}), InternalError);
}

TEST(ColumnBuffer, CellsBorrowedFromTheBufferItselfSurviveItsGrowth) {
  // Each push may reallocate the store the pushed text views.
  ColumnBuffer texts = buffer_of({str_cell("abcdefgh")});
  // Twenty pushes of eight bytes take the store from 8 to 168 bytes, so it has to grow while the
  // pushed cell still views it.
  for (int i = 0; i < 20; ++i) push_column_cell(texts, read_column_cell(texts, 0));
  write_column_cell(texts, 5, read_column_cell(texts, 0));
  EXPECT_EQ(read_owned_cell(texts, 20), str_cell("abcdefgh"));
  EXPECT_EQ(read_owned_cell(texts, 5), str_cell("abcdefgh"));

  // Converting to Owned releases the store the pushed cell views.
  ColumnBuffer mixed = buffer_of({str_cell("keep me"), int_cell(1)});
  // A text and an Int together make this buffer Owned from the start, so here the pushed cell
  // views a string held by one of the buffer's own cells.
  push_column_cell(mixed, read_column_cell(mixed, 0));
  write_column_cell(mixed, 1, read_column_cell(mixed, 0));
  EXPECT_EQ(buffer_cells(mixed),
            (std::vector<OwnedCell>{str_cell("keep me"), str_cell("keep me"), str_cell("keep me")}));
  ColumnBuffer to_owned = buffer_of({str_cell("text"), str_cell("more")});
  // The Int turns the Text buffer into Owned. The text pushed next is then read from the converted
  // cells.
  write_column_cell(to_owned, 0, std::int64_t{3});
  push_column_cell(to_owned, read_column_cell(to_owned, 1));
  EXPECT_EQ(buffer_cells(to_owned),
            (std::vector<OwnedCell>{int_cell(3), str_cell("more"), str_cell("more")}));
}

TEST(ColumnBuffer, ResizeAndReserve) {
  ColumnBuffer ints = buffer_of({int_cell(1), int_cell(2), int_cell(3), int_cell(4), int_cell(5)});
  // Shrinking to 2 and growing to 4 must not bring back the old 3 and 4: the regained rows read
  // Missing.
  resize_column(ints, 2);
  resize_column(ints, 4);
  EXPECT_EQ(buffer_cells(ints), (std::vector<OwnedCell>{int_cell(1), int_cell(2), kNone, kNone}));
  EXPECT_TRUE(reserve_column_rows(ints, 100).has_value());
  // A reservation that cannot be met returns the number of rows asked for and does not throw. Half
  // of UINT64_MAX fits as a count of rows, but no longer fits in 64 bits once multiplied by the
  // eight bytes of an Int.
  EXPECT_EQ(reserve_column_rows(ints, UINT64_MAX), std::unexpected(CapacityFailure{UINT64_MAX}));
  EXPECT_EQ(reserve_column_rows(ints, UINT64_MAX / 2), std::unexpected(CapacityFailure{UINT64_MAX / 2}));
  // The cell passed in picks the variant. Missing names no kind, so it gives AllMissing.
  EXPECT_EQ(new_missing_buffer(std::string_view("t"), 2).variant(), BufferVariant::Text);
  EXPECT_EQ(new_missing_buffer(Missing{}, 2).variant(), BufferVariant::AllMissing);
}

// Ranges past 4 GiB turn the list wide, by a push, a write or a fill, and
// every range held before reads back unchanged.
TEST(ColumnBuffer, MissingRowsAcrossValidityWords) {
  // 130 Int rows, missing at the edges of the validity words and at the
  // last row; the rows asked for stop short of the buffer, so the missing
  // row past them is not reported.
  std::vector<OwnedCell> cells(131, int_cell(1));
  // With 64 bits to a word, rows 63 and 64 lie on either side of a boundary, and so do 127 and
  // 128.
  for (const std::size_t row : {0, 63, 64, 127, 128, 129, 130}) cells[row] = kNone;
  const ColumnBuffer ints = buffer_of(cells);
  ASSERT_EQ(ints.variant(), BufferVariant::Int);
  EXPECT_EQ(missing_rows_of_column(ints, 130),
            (std::vector<std::uint64_t>{0, 63, 64, 127, 128, 129}));
  // The limit falls exactly at the end of a word. Row 64, the first bit of the next word, is
  // missing too but must not be listed.
  EXPECT_EQ(missing_rows_of_column(ints, 64), (std::vector<std::uint64_t>{0, 63}));
  EXPECT_EQ(missing_rows_of_column(ints, 0), std::vector<std::uint64_t>{});
  EXPECT_EQ(missing_rows_of_column(ColumnBuffer(column_storage::AllMissing{3}), 3),
            (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(TextOffsets, RangesBeyondThirtyTwoBitsWidenTheWholeList) {
  using column_storage::TextOffsets;
  using column_storage::TextRange;
  // This is 2^32 + 5, which would read as 5 if it were cut to 32 bits.
  constexpr std::uint64_t kFar = (std::uint64_t{1} << 32) + 5;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing; kFar is a
    // constant and needs no capture.
    void (*widen)(TextOffsets&);
  };
  // Each case passes the limit by another route: a fourth range pushed, row 1 replaced, or the
  // list resized from 3 ranges to 4.
  const Case cases[] = {
      {"push", [](TextOffsets& offsets) { offsets.push_back(TextRange{kFar, kFar + 2}); }},
      {"write", [](TextOffsets& offsets) { offsets[1] = TextRange{3, kFar}; }},
      {"fill", [](TextOffsets& offsets) { offsets.resize(4, TextRange{kFar, kFar}); }},
  };
  for (const Case& c : cases) {
    TextOffsets offsets;
    offsets.push_back(TextRange{0, 3});
    // UINT32_MAX itself still fits in 32 bits, so these ranges must leave the list narrow. They
    // also show whether the largest narrow value survives the widening.
    offsets.push_back(TextRange{3, UINT32_MAX});
    offsets.push_back(TextRange{UINT32_MAX, UINT32_MAX});
    EXPECT_FALSE(offsets.wide()) << c.name;
    const TextOffsets& read = offsets;
    const std::vector<TextRange> before = {read[0], read[1], read[2]};
    c.widen(offsets);
    EXPECT_TRUE(offsets.wide()) << c.name;
    EXPECT_EQ(offsets.size(), std::string_view(c.name) == "write" ? 3u : 4u) << c.name;
    EXPECT_EQ(read[0], before[0]) << c.name;
    EXPECT_EQ(read[2], before[2]) << c.name;
    // Row 1 is checked apart because the write case replaced it. That case has no row 3 to look
    // at.
    if (std::string_view(c.name) == "write") {
      EXPECT_EQ(read[1], (TextRange{3, kFar}));
    } else {
      EXPECT_EQ(read[1], before[1]) << c.name;
      // The first letter of the name tells push from fill. The pushed range runs from kFar to kFar
      // + 2 and has length 2, while the filled one starts and ends at kFar and has length 0.
      EXPECT_EQ(read[3].end - read[3].start, c.name[0] == 'p' ? 2u : 0u) << c.name;
    }
  }
}

TEST(BitList, WordsKeepTheTailClear) {
  const BitList ones = new_bit_list(70, true);
  // Seventy bits need two words, and the second holds only 6 of them. Its value is therefore 63,
  // six ones, with the 58 bits past the end zero.
  ASSERT_EQ(ones.words().size(), 2u);
  EXPECT_EQ(ones.words()[1], 63u);
  EXPECT_TRUE(new_bit_list(0, true).words().empty());

  // Unaligned ranges appended word-wise equal bit-by-bit pushes.
  std::mt19937_64 random(7);
  BitList source;
  for (int i = 0; i < 300; ++i) source.push(random() % 3 == 0);
  // Heads of 0 and 64 append at a word boundary and the others inside a word. With starts such as
  // 5 and 100 the source bits often have to be shifted and split over two words.
  for (std::uint64_t head : {0u, 1u, 63u, 64u, 65u}) {
    for (std::uint64_t start : {0u, 5u, 64u, 100u}) {
      // The ranges are empty, one bit long, 64 bits long, or run to the end of the source. The
      // largest start gives 100 + 64 = 164, still within the 300 bits.
      for (std::uint64_t end : {start, start + 1, start + 64, std::uint64_t{300}}) {
        BitList fast = new_bit_list(head, true);
        BitList slow = fast;
        fast.append_range(source, start, end);
        for (std::uint64_t i = start; i < end; ++i) slow.push(source.get(i));
        ASSERT_EQ(fast, slow) << head << " " << start << " " << end;
      }
    }
  }
  BitList cut = new_bit_list(130, true);
  // The cut leaves a single bit in the second word. The result must equal a list built with 65
  // bits, so nothing of the 65 dropped ones may count.
  cut.truncate(65);
  EXPECT_EQ(cut, new_bit_list(65, true));
  // A row may be gathered more than once: 3, 3, 0 gives three bits, not two.
  EXPECT_EQ(gather_bits(source, std::vector<std::uint64_t>{3, 3, 0}).size(), 3u);
}

// The bulk operations against the per-cell pushes they stand for: the same
// cells and the same variant, over random columns of every main kind with and
// without stray kinds.
class ColumnBulkTest : public ::testing::TestWithParam<std::uint32_t> {};

// Gives the reference result for the bulk calls. The target is taken by value and returned, so the
// caller's column stays unchanged and the bulk call can start from the same state.
ColumnBuffer pushed_one_by_one(ColumnBuffer target, const ColumnBuffer& source,
                               const std::vector<std::uint64_t>& rows) {
  for (std::uint64_t row : rows) push_column_cell(target, read_column_cell(source, row));
  return target;
}

TEST_P(ColumnBulkTest, GatherAppendAndRetainEqualPerCellPushes) {
  std::mt19937_64 random(GetParam());
  for (int trial = 0; trial < 300; ++trial) {
    const auto main = static_cast<CellKind>(1 + random() % 6);
    const std::uint32_t stray = trial % 3 == 0 ? 8 : 0;
    std::vector<OwnedCell> cells(random() % 150);
    for (OwnedCell& cell : cells) cell = testing::random_cell(random, main, stray);
    // Every seventh trial has nothing but missing cells. The length drawn above can also be 0,
    // which is why the steps below guard against n == 0.
    if (trial % 7 == 0) cells.assign(cells.size(), kNone);
    const ColumnBuffer source = buffer_of(cells);
    const std::uint64_t n = cells.size();

    // A target that already holds rows of some kind, or an empty Date buffer.
    std::vector<OwnedCell> head(random() % 4);
    for (OwnedCell& cell : head) cell = testing::random_cell(random, main, 4);
    // An empty Date buffer turns AllMissing when the first cell it receives is missing, and a bulk
    // copy has to make the same change of variant.
    const ColumnBuffer target = trial % 5 == 0 ? ColumnBuffer(column_storage::DateValues{})
                                               : buffer_of(head);

    std::vector<std::uint64_t> picked;
    // Rows are picked with repeats and in any order. The test of n comes first, so an empty source
    // never reaches the modulo by n.
    for (std::uint64_t i = 0; n > 0 && i < random() % 200; ++i) picked.push_back(random() % n);
    ColumnBuffer gathered = target;
    append_gathered_rows(gathered, source, picked);
    const ColumnBuffer expected_gather = pushed_one_by_one(target, source, picked);
    ASSERT_EQ(gathered.variant(), expected_gather.variant()) << trial;
    ASSERT_EQ(buffer_cells(gathered), buffer_cells(expected_gather)) << trial;

    const std::uint64_t start = n == 0 ? 0 : random() % n;
    // The end runs from start to n, both included, so empty ranges and ranges up to the last row
    // can occur. With n = 10 and start = 8 it is 8, 9 or 10.
    const std::uint64_t end = n == 0 ? 0 : start + random() % (n - start + 1);
    std::vector<std::uint64_t> range;
    for (std::uint64_t row = start; row < end; ++row) range.push_back(row);
    ColumnBuffer appended = target;
    append_column_rows(appended, source, start, end);
    const ColumnBuffer expected_append = pushed_one_by_one(target, source, range);
    ASSERT_EQ(appended.variant(), expected_append.variant()) << trial;
    ASSERT_EQ(buffer_cells(appended), buffer_cells(expected_append)) << trial;

    // Retain: the kept cells gathered, the column cut to `first` rows and the
    // gathered cells pushed back.
    const std::uint64_t first = n == 0 ? 0 : random() % (n + 1);
    // Rows before first stay in any case and are not listed. From first on about half are kept, in
    // ascending order, as retain_column_rows requires.
    std::vector<std::uint64_t> kept;
    for (std::uint64_t row = first; row < n; ++row) {
      if (random() % 2 == 0) kept.push_back(row);
    }
    ColumnBuffer retained = source;
    retain_column_rows(retained, first, kept);
    ColumnBuffer expected_retain = source;
    // The kept cells are copied out before the truncation, which drops the very rows they are read
    // from.
    const ColumnBuffer held = pushed_one_by_one(ColumnBuffer(), source, kept);
    truncate_column(expected_retain, first);
    for (std::uint64_t k = 0; k < held.rows(); ++k) {
      push_column_cell(expected_retain, read_column_cell(held, k));
    }
    ASSERT_EQ(retained.variant(), expected_retain.variant()) << trial;
    ASSERT_EQ(buffer_cells(retained), buffer_cells(expected_retain)) << trial;
  }
}

// Each seed runs its own 300 trials, 900 in all. The seeds are fixed, so a failing trial comes up
// again on the next run.
INSTANTIATE_TEST_SUITE_P(Seeds, ColumnBulkTest, ::testing::Values(1u, 2u, 3u));

// Many rows gathered from a source with no missing cell, into targets whose
// validity ends inside a word, against the per-cell pushes.
TEST(ColumnBuffer, GathersOfManyRowsFromFullSourcesEqualPerCellPushes) {
  std::vector<OwnedCell> ints;
  std::vector<OwnedCell> texts;
  for (std::int64_t row = 0; row < 100; ++row) {
    ints.push_back(int_cell(row * 3));
    // The lengths go 0, 1, 2, 3 and start over, so ranges without any bytes are gathered too.
    texts.push_back(std::string(static_cast<std::size_t>(row % 4), 'x'));
  }
  std::vector<std::uint64_t> picked;
  // 37 and 100 have no common factor, so these are 90 different rows in scattered order: 0, 37,
  // 74, 11 and so on.
  for (std::uint64_t k = 0; k < 90; ++k) picked.push_back(k * 37 % 100);
  // Every head meets both sources, so Int rows are gathered into an empty, an Int and a Text
  // target, and so are the texts. The gaps in the heads must survive the append of rows that have
  // none.
  const std::vector<std::vector<OwnedCell>> heads{{}, {int_cell(1), kNone}, {str_cell("a"), kNone, str_cell("b")}};
  for (const std::vector<OwnedCell>& source_cells : {ints, texts}) {
    const ColumnBuffer source = buffer_of(source_cells);
    for (const std::vector<OwnedCell>& head : heads) {
      ColumnBuffer gathered = buffer_of(head);
      append_gathered_rows(gathered, source, picked);
      const ColumnBuffer expected = pushed_one_by_one(buffer_of(head), source, picked);
      ASSERT_EQ(gathered.variant(), expected.variant()) << head.size();
      EXPECT_EQ(buffer_cells(gathered), buffer_cells(expected)) << head.size();
    }
  }
}

// Whatever lies before the retained rows (texts in row order at the front
// of the store, a text overwritten there, or a missing cell whose old text
// is still stored), the store keeps only the reachable bytes and every row
// its cell.
TEST(ColumnBuffer, RepeatedRetainsKeepTheTextStoreToReachableBytes) {
  // Rows below first stay in place. The overwritten row has its new text at the end of the store,
  // out of row order, and a cleared row leaves its old bytes there with no row to reach them.
  struct Case {
    const char* shows;
    std::uint64_t first;
    std::uint64_t overwritten;
    std::optional<std::uint64_t> cleared;
  };
  const Case cases[] = {
      {"no rows before the retained ones", 0, 0, std::nullopt},
      {"a text overwritten before the retained rows", 8, 3, std::nullopt},
      {"texts in order before the retained rows", 8, 20, std::nullopt},
      {"a missing cell last before the retained rows", 8, 20, 7},
      {"a missing cell amid the rows before the retained ones", 8, 20, 5},
  };
  for (const Case& c : cases) {
    // A plain list of what the column should hold, changed along with it at every step and used
    // for all the comparisons below.
    std::vector<OwnedCell> cells;
    for (int i = 0; i < 64; ++i) cells.push_back(std::string(10, static_cast<char>('a' + i % 26)));
    ColumnBuffer texts = buffer_of(cells);
    write_column_cell(texts, c.overwritten, std::string_view("overwritten"));
    cells[c.overwritten] = std::string("overwritten");
    if (c.cleared) {
      write_column_cell(texts, *c.cleared, Missing{});
      cells[*c.cleared] = Missing{};
    }
    for (int round = 0; round < 5; ++round) {
      std::vector<std::uint64_t> kept;
      // Takes every second row after first, and the next line puts first itself in front, so the
      // list stays ascending. With first = 8 and 64 rows it is 8, 9, 11 and on to 63: 29 of the 56
      // rows from first on.
      for (std::uint64_t row = c.first + 1; row < texts.rows(); row += 2) kept.push_back(row);
      if (c.first < texts.rows()) kept.insert(kept.begin(), c.first);
      retain_column_rows(texts, c.first, kept);
      std::vector<OwnedCell> expected(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(c.first));
      for (const std::uint64_t row : kept) expected.push_back(cells[row]);
      cells = expected;
      ASSERT_EQ(buffer_cells(texts), cells) << c.shows;
      // Adds up the lengths of the texts still held. A missing cell adds nothing, even if its old
      // text was stored.
      std::uint64_t reachable = 0;
      for (const OwnedCell& cell : cells) {
        if (const auto* text = std::get_if<std::string>(&cell)) reachable += text->size();
      }
      // The sizes must be equal, not merely close: bytes left by dropped rows, by the overwritten
      // text and by a cleared cell all have to be gone after each retain.
      EXPECT_EQ(texts.get_if<column_storage::Text>()->bytes.size(), reachable) << c.shows;
      // A later text is stored after every reachable one.
      write_column_cell(texts, texts.rows() - 1, std::string_view("last"));
      // The write left the last row's former bytes unreachable, so the next round starts with a
      // store that again needs compacting.
      cells.back() = std::string("last");
      EXPECT_EQ(buffer_cells(texts), cells) << c.shows;
    }
  }
  ColumnBuffer texts = buffer_of({str_cell("a"), str_cell("b"), str_cell("c"), str_cell("d")});
  // The rows to retain must ascend. With 3 before 2 the call throws, so it cannot be used to
  // reorder a column.
  std::vector<std::uint64_t> unordered{3, 2};
  EXPECT_THROW(retain_column_rows(texts, 0, unordered), InternalError);
}

}  // namespace
}  // namespace quelt
