#include "adapters/public_table/public_cells.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/internal_error.h"
#include "core/value/calendar.h"
#include "core/value/epoch.h"
#include "core/stop_poll/stop_poll.h"
#include "support/counting_stop_poll.h"
#include "support/output_tables.h"

namespace quelt {
namespace {

using testing::output_table_of;
using testing::row_table_of;
using testing::TestColumn;

// Everything a consumer can see of a filled column: presence per row, the
// value bits of every slot (fillers included), text bytes and offsets, and
// whether presence words exist at all.
struct ColumnImage {
  PublicColumn::Kind kind{};
  std::vector<bool> present;
  std::vector<std::uint64_t> slots;
  std::vector<std::uint64_t> offsets;
  std::string bytes;
  bool has_words = false;
  bool operator==(const ColumnImage&) const = default;
};

template <class T>
void image_values(ColumnImage& image, const Values<T>& values) {
  image.has_words = values.validity.has_words();
  for (std::uint64_t row = 0; row < values.size(); ++row) {
    image.present.push_back(is_present(values.validity, row));
    std::uint64_t bits = 0;
    std::memcpy(&bits, &values.values[row], sizeof(T));
    image.slots.push_back(bits);
  }
}

ColumnImage image_of(const PublicColumn& column) {
  ColumnImage image;
  image.kind = column.kind();
  switch (column.kind()) {
    case PublicColumn::Kind::Str: {
      const Text& text = column.text();
      image.has_words = text.validity.has_words();
      for (std::uint64_t row = 0; row < text.size(); ++row) {
        image.present.push_back(is_present(text.validity, row));
      }
      image.offsets.assign(text.offsets.begin(), text.offsets.end());
      image.bytes = std::string_view(text.bytes);
      break;
    }
    case PublicColumn::Kind::Int:
    case PublicColumn::Kind::DateTime:
      image_values(image, column.int64_values());
      break;
    case PublicColumn::Kind::Float:
      image_values(image, column.float64_values());
      break;
    case PublicColumn::Kind::Date:
      image_values(image, column.days());
      break;
    case PublicColumn::Kind::List:
      ADD_FAILURE() << "a filled column is never a list";
  }
  return image;
}

// Fills rows [start, end) of column 0 from a frame and from owned rows
// holding the same cells; both sources must give the same column.
std::expected<ColumnImage, UnfillableCell> fill_both(const TestColumn& column, std::uint64_t start,
                                                     std::uint64_t end) {
  const OutputTable frame = output_table_of({column});
  const RowTable rows = row_table_of({column});
  const auto from_frame =
      fill_column_from_cells(FrameCells{frame.buffers, frame.rows}, 0, start, end, column.type);
  const auto from_rows = fill_column_from_cells(RowCells{rows.rows}, 0, start, end, column.type);
  EXPECT_EQ(from_frame.has_value(), from_rows.has_value());
  if (!from_frame || !from_rows) {
    if (!from_frame && !from_rows) {
      EXPECT_EQ(from_frame.error(), from_rows.error());
    }
    return std::unexpected(from_frame ? from_rows.error() : from_frame.error());
  }
  EXPECT_EQ(image_of(*from_frame), image_of(*from_rows));
  return image_of(*from_frame);
}

std::uint64_t bits_of(double value) { return std::bit_cast<std::uint64_t>(value); }

std::uint64_t slot(std::int64_t value) { return static_cast<std::uint64_t>(value); }

// 32-bit day counts read back through 64-bit slots.
std::uint64_t day_slot(std::int32_t value) { return static_cast<std::uint32_t>(value); }

TEST(PublicCells, EveryColumnTypeFromFramesAndRows) {
  const double subnormal = std::numeric_limits<double>::denorm_min();
  const struct {
    const char* name;
    TestColumn column;
    ColumnImage expected;
  } cases[] = {
      {"an empty text is present, a missing one repeats the offset",
       {"s", ColumnType::Str, {std::string("ab"), Missing{}, std::string("")}},
       {PublicColumn::Kind::Str, {true, false, true}, {}, {0, 2, 2, 2}, "ab", true}},
      {"integers with an absent row filled by 0",
       {"i",
        ColumnType::Int,
        {std::int64_t{5}, Missing{}, std::numeric_limits<std::int64_t>::min()}},
       {PublicColumn::Kind::Int,
        {true, false, true},
        {5, 0, slot(std::numeric_limits<std::int64_t>::min())},
        {},
        "",
        true}},
      {"floats keep their bits; an absent row is +0.0",
       {"f", ColumnType::Float, {-0.0, subnormal, Missing{}, 1.5}},
       {PublicColumn::Kind::Float,
        {true, true, false, true},
        {bits_of(-0.0), bits_of(subnormal), 0, bits_of(1.5)},
        {},
        "",
        true}},
      {"day counts around the epoch and across centuries",
       {"d",
        ColumnType::Date,
        {CalendarDate{1970, 1, 1}, CalendarDate{1969, 12, 31}, CalendarDate{2000, 3, 1},
         CalendarDate{1900, 3, 1}}},
       {PublicColumn::Kind::Date,
        {true, true, true, true},
        {0, day_slot(-1), 11'017, day_slot(-25'508)},
        {},
        "",
        false}},
      {"second counts either side of the epoch",
       {"t",
        ColumnType::DateTime,
        {DateTime{CalendarDate{1970, 1, 2}, 0, 0, 1},
         DateTime{CalendarDate{1969, 12, 31}, 23, 59, 59}, Missing{}}},
       {PublicColumn::Kind::DateTime, {true, true, false}, {86'401, slot(-1), 0}, {}, "", true}},
      {"a column with no cell at all",
       {"m", ColumnType::Date, {Missing{}, Missing{}}},
       {PublicColumn::Kind::Date, {false, false}, {0, 0}, {}, "", true}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto image = fill_both(test.column, 0, test.column.cells.size());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(*image, test.expected);
  }
}

// A present cell of another kind has no host form: the fill names it rather
// than store an absent row in its place. A missing cell stays absent.
TEST(PublicCells, CellOfAnotherKindIsRefused) {
  const struct {
    const char* name;
    TestColumn column;
    UnfillableCell refused;
  } cases[] = {
      {"a float 2.0 in an int column",
       {"i", ColumnType::Int, {std::int64_t{5}, 2.0, true}},
       {1, 0}},
      {"a Bool in a text column", {"s", ColumnType::Str, {Missing{}, true}}, {1, 0}},
      {"a date-time in a date column",
       {"d", ColumnType::Date, {Missing{}, Missing{}, DateTime{CalendarDate{2024, 1, 1}, 0, 0, 0}}},
       {2, 0}},
      {"an int in a float column", {"f", ColumnType::Float, {1.0, std::int64_t{1}}}, {1, 0}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(fill_both(test.column, 0, test.column.cells.size()).error(), test.refused);
  }
  // Outside the refused row the same column fills.
  EXPECT_TRUE(fill_both(cases[0].column, 0, 1).has_value());
}

TEST(PublicCells, ReadsOutsideTheSourceAreRefused) {
  const OutputTable frame = output_table_of({{"i", ColumnType::Int, {std::int64_t{1}}}});
  const FrameCells cells{frame.buffers, frame.rows};
  EXPECT_EQ(fill_column_from_cells(cells, 1, 0, 1, ColumnType::Int).error(),
            (UnfillableCell{0, 1}));
  EXPECT_EQ(fill_column_from_cells(cells, 0, 0, 2, ColumnType::Int).error(),
            (UnfillableCell{1, 0}));
  const RowTable rows = row_table_of({{"i", ColumnType::Int, {std::int64_t{1}, std::int64_t{2}}}});
  EXPECT_EQ(fill_column_from_cells(RowCells{rows.rows}, 0, 1, 3, ColumnType::Int).error(),
            (UnfillableCell{2, 0}));
}

TEST(PublicCells, EmptyRangesAndPresenceWords) {
  const TestColumn texts{"s", ColumnType::Str, {std::string("a")}};
  for (const auto& [start, end] : {std::pair{0, 0}, std::pair{1, 0}}) {
    const auto image = fill_both(texts, start, end);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(*image, (ColumnImage{PublicColumn::Kind::Str, {}, {}, {0}, "", false}));
  }

  // 64 present rows and an absent 65th give two words; a range of the same
  // column that holds only present rows gives none.
  TestColumn ints{"i", ColumnType::Int, {}};
  for (std::int64_t row = 0; row < 64; ++row) ints.cells.emplace_back(row);
  ints.cells.emplace_back(Missing{});
  const OutputTable frame = output_table_of({ints});
  const auto filled =
      fill_column_from_cells(FrameCells{frame.buffers, frame.rows}, 0, 0, 65, ColumnType::Int);
  ASSERT_TRUE(filled.has_value());
  const std::vector<std::uint64_t> words(filled->int64_values().validity.words().begin(),
                                         filled->int64_values().validity.words().end());
  EXPECT_EQ(words, (std::vector<std::uint64_t>{~std::uint64_t{0}, 0}));
  const auto present_only = fill_both(ints, 3, 64);
  ASSERT_TRUE(present_only.has_value());
  EXPECT_FALSE(present_only->has_words);
}

// A text buffer whose rows were rewritten holds their texts out of row
// order: the bulk path copies run by run and gives the same column as the
// cells read one by one.
TEST(PublicCells, RewrittenTextsOutOfStoreOrder) {
  ColumnBuffer buffer;
  for (const char* text : {"aa", "bb", "cc", "dd", "ee"}) {
    push_column_cell(buffer, std::string_view(text));
  }
  write_column_cell(buffer, 1, std::string_view("XYZ"));
  write_column_cell(buffer, 3, Missing{});
  write_column_cell(buffer, 0, std::string_view(""));
  const std::vector<ColumnBuffer> buffers = {buffer};
  struct Case {
    std::uint64_t start;
    std::uint64_t end;
    std::vector<std::uint64_t> offsets;
    std::string bytes;
  };
  const Case cases[] = {
      {0, 5, {0, 0, 3, 5, 5, 7}, "XYZccee"},
      {1, 4, {0, 3, 5, 5}, "XYZcc"},
      {2, 3, {0, 2}, "cc"},
      {3, 4, {0, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    const auto filled =
        fill_column_from_cells(FrameCells{buffers, 5}, 0, c.start, c.end, ColumnType::Str);
    ASSERT_TRUE(filled.has_value());
    EXPECT_EQ(std::vector<std::uint64_t>(filled->text().offsets.begin(),
                                         filled->text().offsets.end()),
              c.offsets);
    EXPECT_EQ(std::string_view(filled->text().bytes), c.bytes);
    for (std::uint64_t row = c.start; row < c.end; ++row) {
      EXPECT_EQ(is_present(filled->text().validity, row - c.start), row != 3);
    }
  }
}

// The bulk copies of typed buffers (with presence words spliced at every
// bit offset) against the cell-by-cell reads of owned rows, over ranges
// that start and end anywhere in a word.
TEST(PublicCells, FramesAndRowsAgreeOverEveryRange) {
  const std::vector<TestColumn> columns = testing::varied_output_columns(300, 7);
  const std::pair<std::uint64_t, std::uint64_t> ranges[] = {
      {0, 300}, {1, 300}, {63, 129}, {64, 128}, {5, 6}, {130, 299}, {299, 300}};
  for (const TestColumn& column : columns) {
    for (const auto& [start, end] : ranges) {
      SCOPED_TRACE(column.name + " [" + std::to_string(start) + ", " + std::to_string(end) + ")");
      const auto image = fill_both(column, start, end);
      ASSERT_TRUE(image.has_value());
      EXPECT_EQ(image->present.size(), end - start);
    }
  }
}

// A column longer than a block of the bulk copy is copied block by block,
// each block appended where the last ended, with the stop poll asked between
// blocks: every row reads back as written, and a stop ends the fill with a
// refusal at the first row not copied.
TEST(PublicCells, LongColumnsAreCopiedInBlocksWithAStopBetween) {
  constexpr std::uint64_t kBlock = std::uint64_t{1} << 18;
  constexpr std::uint64_t kRows = 2 * kBlock + 100;
  constexpr std::uint64_t kStart = 5;
  const char* pool[] = {"a", "bb", "", "caf\xC3\xA9"};
  const auto missing = [](std::uint64_t row) { return row % 7 == 3; };
  const auto date_of = [](std::uint64_t row) {
    return CalendarDate{static_cast<std::uint16_t>(1900 + row % 200),
                        static_cast<std::uint8_t>(1 + row % 12),
                        static_cast<std::uint8_t>(1 + row % 28)};
  };
  std::vector<ColumnBuffer> buffers(3);
  for (std::uint64_t row = 0; row < kRows; ++row) {
    if (missing(row)) {
      for (ColumnBuffer& buffer : buffers) push_column_cell(buffer, Missing{});
      continue;
    }
    push_column_cell(buffers[0], std::string_view(pool[row % 4]));
    push_column_cell(buffers[1], static_cast<std::int64_t>(row * 3));
    push_column_cell(buffers[2], date_of(row));
  }
  const FrameCells cells{buffers, kRows};
  testing::CountingStopPoll counted(UINT64_MAX);
  {
    const StopPollScope scope(&counted);
    const auto texts = fill_column_from_cells(cells, 0, kStart, kRows, ColumnType::Str);
    const auto ints = fill_column_from_cells(cells, 1, kStart, kRows, ColumnType::Int);
    const auto days = fill_column_from_cells(cells, 2, kStart, kRows, ColumnType::Date);
    ASSERT_TRUE(texts && ints && days);
    ASSERT_EQ(texts->text().size(), kRows - kStart);
    ASSERT_EQ(ints->int64_values().size(), kRows - kStart);
    ASSERT_EQ(days->days().size(), kRows - kStart);
    for (std::uint64_t row = kStart; row < kRows; ++row) {
      const std::uint64_t k = row - kStart;
      const std::optional<std::string_view> text = text_cell_at(texts->text(), k);
      const std::optional<std::int64_t> value = value_cell_at(ints->int64_values(), k);
      if (missing(row)) {
        ASSERT_FALSE(text || value || is_present(days->days().validity, k)) << row;
        ASSERT_EQ(days->days().values[k], 0) << row;
        continue;
      }
      ASSERT_EQ(text, std::string_view(pool[row % 4])) << row;
      ASSERT_EQ(value, static_cast<std::int64_t>(row * 3)) << row;
      ASSERT_EQ(days->days().values[k], public_date_days(date_of(row))) << row;
    }
  }
  // Two questions per column: before its second and its third block.
  EXPECT_EQ(counted.asked, 6U);
  for (const std::uint64_t stop_from : {1, 2}) {
    testing::CountingStopPoll poll(stop_from);
    const StopPollScope scope(&poll);
    EXPECT_EQ(fill_column_from_cells(cells, 0, kStart, kRows, ColumnType::Str),
              std::unexpected(UnfillableCell{kStart + stop_from * kBlock, 0}));
  }
}

TEST(PublicCells, TableColumnsWalkTheShorterList) {
  const OutputTable frame = output_table_of(
      {{"a", ColumnType::Int, {std::int64_t{1}}}, {"b", ColumnType::Str, {std::string("x")}}});
  const std::vector<std::uint64_t> positions = {1, 0};
  const auto pairs = fill_table_columns(
      FrameCells{frame.buffers, frame.rows},
      {{"first", ColumnType::Str}, {"second", ColumnType::Int}, {"third", ColumnType::Float}},
      positions, 0, 1);
  ASSERT_TRUE(pairs.has_value());
  ASSERT_EQ(pairs->size(), 2U);
  EXPECT_EQ((*pairs)[0].first, "first");
  EXPECT_EQ(text_cell_at((*pairs)[0].second.text(), 0), "x");
  EXPECT_EQ((*pairs)[1].first, "second");
  EXPECT_EQ(value_cell_at((*pairs)[1].second.int64_values(), 0), 1);
}

// Day counts come from the checked calendar conversion: a month 13 or a
// year 0 never indexes past a month table.
TEST(PublicCells, DatesOutsideTheCalendarAreInternalErrors) {
  for (const CalendarDate& date :
       {CalendarDate{2024, 13, 1}, CalendarDate{0, 1, 1}, CalendarDate{1900, 2, 29},
        CalendarDate{2023, 4, 31}, CalendarDate{2024, 1, 0}, CalendarDate{10000, 1, 1}}) {
    const std::vector<std::vector<OwnedCell>> rows = {{OwnedCell(date)}};
    EXPECT_THROW((void)fill_column_from_cells(RowCells{rows}, 0, 0, 1, ColumnType::Date),
                 InternalError);
  }
}

// Day counts over the whole calendar, leap days and century years included,
// against the reading of day counts back into dates and the date-time
// seconds.
TEST(PublicCells, DayCountsOfEveryDateInTheCalendar) {
  std::uint64_t mismatches = 0;
  for (std::uint16_t year = 1; year <= 9999; ++year) {
    for (std::uint8_t month = 1; month <= 12; ++month) {
      for (std::uint8_t day = 1; day <= days_in_month(year, month); ++day) {
        // Against the reading of day counts back into dates, written apart.
        const CalendarDate date{year, month, day};
        const std::int32_t days = public_date_days(date);
        if (date_from_unix_days(days, 0) != std::optional<CalendarDate>(date)) ++mismatches;
        if (unix_seconds_from_datetime(DateTime{date, 0, 0, 0}) != days * kSecondsPerDay) {
          ++mismatches;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

}  // namespace
}  // namespace quelt
