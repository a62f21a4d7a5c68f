#include "core/dataset/columnar/buffers/table_gather.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/column_table/column_table_build.h"
#include "core/dataset/columnar/buffers/run_buffers.h"
#include "core/stop_poll/stop_poll.h"
#include "support/counting_stop_poll.h"

namespace quelt {
namespace {

// Whether two buffers hold the same variant, rows and storage, placeholder
// slots and validity words included.
bool gathered_buffers_alike(const ColumnBuffer& left, const ColumnBuffer& right) {
  if (left.variant() != right.variant() || left.rows() != right.rows()) return false;
  if (const auto* text = left.get_if<column_storage::Text>()) {
    const auto* other = right.get_if<column_storage::Text>();
    return text->offsets == other->offsets && text->bytes == other->bytes &&
           text->validity == other->validity;
  }
  if (const auto* ints = left.get_if<column_storage::IntValues>()) {
    const auto* other = right.get_if<column_storage::IntValues>();
    return ints->values == other->values && ints->validity == other->validity;
  }
  if (const auto* floats = left.get_if<column_storage::FloatValues>()) {
    const auto* other = right.get_if<column_storage::FloatValues>();
    return floats->values == other->values && floats->validity == other->validity;
  }
  return left.variant() == BufferVariant::AllMissing;
}

// A column of `rows` entries, entry r being `cell(r)`.
template <class Cell>
TableColumn gathered_table_column(ColumnKind kind, std::uint64_t rows, const Cell& cell) {
  std::vector<std::vector<OwnedCell>> cells;
  for (std::uint64_t row = 0; row < rows; ++row) cells.push_back({cell(row)});
  auto table = build_column_table({{"C", kind}}, cells);
  EXPECT_TRUE(table.has_value());
  return table->column(0);
}

// A column's own storage made a buffer is the buffer gathering each of its
// entries in order gives, and so is a run of entries copied in one block,
// for texts with missing and empty entries, columns without a missing entry
// or without a present one, integers and floats, over several validity
// words.
TEST(TableGather, OwnedAndBlockCopiedColumnsAreTheGatheredOnes) {
  struct Case {
    const char* shows;
    TableColumn column;
  };
  const auto text = [](std::uint64_t row) {
    if (row % 7 == 3) return OwnedCell(Missing{});
    return OwnedCell(row % 5 == 0 ? std::string() : std::string(row % 4 + 1, 'a'));
  };
  const Case cases[] = {
      {"texts, some missing, some empty", gathered_table_column(ColumnKind::Str, 150, text)},
      {"texts, none missing",
       gathered_table_column(ColumnKind::Str, 70,
                             [](std::uint64_t row) { return OwnedCell(std::to_string(row)); })},
      {"texts, all missing",
       gathered_table_column(ColumnKind::Str, 65, [](std::uint64_t) { return OwnedCell(Missing{}); })},
      {"integers",
       gathered_table_column(ColumnKind::Int, 130,
                             [](std::uint64_t row) {
                               return row % 3 == 1 ? OwnedCell(Missing{})
                                                   : OwnedCell(static_cast<std::int64_t>(row) - 60);
                             })},
      {"floats",
       gathered_table_column(ColumnKind::Float, 129,
                             [](std::uint64_t row) {
                               return row > 64 && row % 2 == 0 ? OwnedCell(Missing{})
                                                               : OwnedCell(row * 0.25);
                             })},
  };
  for (const Case& c : cases) {
    const std::uint64_t rows = c.column.size();
    std::vector<std::uint64_t> every(rows);
    std::iota(every.begin(), every.end(), std::uint64_t{0});
    // Gathered through a list that is not in order, so that no block copy
    // answers, then put back in order.
    std::vector<std::uint64_t> doubled;
    for (const std::uint64_t entry : every) doubled.insert(doubled.end(), {entry, entry});
    const ColumnBuffer twice = gather_table_entries(c.column, doubled).value();
    ColumnBuffer expected;
    std::vector<std::uint64_t> evens(rows);
    for (std::uint64_t row = 0; row < rows; ++row) evens[row] = 2 * row;
    append_gathered_rows(expected, twice, evens);
    EXPECT_TRUE(gathered_buffers_alike(gather_table_entries(c.column, every).value(), expected))
        << c.shows;
    for (const std::uint64_t first : {std::uint64_t{1}, std::uint64_t{3}, std::uint64_t{64}}) {
      if (first >= rows) continue;
      const std::span<const std::uint64_t> run(every.data() + first, rows - first - 1);
      ColumnBuffer expected_run;
      append_column_rows(expected_run, expected, first, rows - 1);
      EXPECT_TRUE(gathered_buffers_alike(gather_table_entries(c.column, run).value(), expected_run))
          << c.shows << " from " << first;
    }
    RunBuffers buffers(0);
    EXPECT_TRUE(gathered_buffers_alike(table_column_buffer(c.column, buffers), expected)) << c.shows;
  }
}

// A listed missing entry gathers the buffer that pushing a missing cell in
// its place gives, for every kind of column, beside entries of their own
// that are missing or present, leading a list, ending it, inside a run in
// order, or making up the whole list.
TEST(TableGather, AMissingEntryGathersAMissingCell) {
  const struct {
    const char* kind;
    TableColumn column;
  } cases[] = {
      {"texts", gathered_table_column(ColumnKind::Str, 70,
                                      [](std::uint64_t row) {
                                        return row % 9 == 4 ? OwnedCell(Missing{})
                                                            : OwnedCell(std::to_string(row));
                                      })},
      {"integers", gathered_table_column(ColumnKind::Int, 70,
                                         [](std::uint64_t row) {
                                           return row % 9 == 4 ? OwnedCell(Missing{})
                                                               : OwnedCell(static_cast<std::int64_t>(row));
                                         })},
      {"floats", gathered_table_column(ColumnKind::Float, 70,
                                       [](std::uint64_t row) { return OwnedCell(row * 0.5); })},
      {"dates", gathered_table_column(ColumnKind::Date, 70, [](std::uint64_t row) {
         return OwnedCell(CalendarDate{2024, 2, static_cast<std::uint8_t>(1 + row % 28)});
       })},
  };
  constexpr std::uint64_t none = kMissingTableEntry;
  const std::vector<std::vector<std::uint64_t>> lists = {
      {none, 0, 1, 2}, {5, 6, 7, none}, {10, 11, none, 13, 14}, {none}, {none, none},
      {4, none, 69, 4, none, 3}};
  for (const auto& c : cases) {
    for (const std::vector<std::uint64_t>& entries : lists) {
      ColumnBuffer expected;
      for (const std::uint64_t entry : entries) {
        if (entry == none) {
          push_missing_cell(expected);
        } else {
          push_column_cell(expected, read_column_entry(c.column, entry));
        }
      }
      const auto gathered = gather_table_entries(c.column, entries);
      ASSERT_TRUE(gathered.has_value()) << c.kind;
      ASSERT_EQ(gathered->rows(), entries.size()) << c.kind;
      EXPECT_EQ(gathered->variant(), expected.variant()) << c.kind;
      for (std::uint64_t row = 0; row < entries.size(); ++row) {
        EXPECT_EQ(own_cell(read_column_cell(*gathered, row)), own_cell(read_column_cell(expected, row)))
            << c.kind << ", row " << row;
      }
    }
  }
}

// A gather asks the thread's stop poll between blocks of entries, for every
// kind of column, whether it reads entry by entry (a list out of order, or
// the calendar kinds in any order) or copies a run in order in blocks; a stop
// it is answered is the failure Stopped, never a buffer, and without a stop
// the same gather gives every entry.
TEST(TableGather, AStopDuringAGatherIsTheStoppedFailure) {
  const std::uint64_t rows = 3 * kStopPollRows;
  const struct {
    const char* kind;
    TableColumn column;
  } cases[] = {
      {"texts", gathered_table_column(ColumnKind::Str, rows,
                                      [](std::uint64_t row) { return OwnedCell(std::to_string(row)); })},
      {"integers", gathered_table_column(ColumnKind::Int, rows, [](std::uint64_t row) {
         return OwnedCell(static_cast<std::int64_t>(row));
       })},
      {"floats", gathered_table_column(ColumnKind::Float, rows, [](std::uint64_t row) {
         return row % 5 == 0 ? OwnedCell(Missing{}) : OwnedCell(row * 0.5);
       })},
      {"dates", gathered_table_column(ColumnKind::Date, rows, [](std::uint64_t row) {
         return OwnedCell(CalendarDate{2024, 1, static_cast<std::uint8_t>(1 + row % 28)});
       })},
  };
  std::vector<std::uint64_t> in_order(rows);
  std::iota(in_order.begin(), in_order.end(), std::uint64_t{0});
  // Every entry once, last first: no run in order, so no block copy.
  const std::vector<std::uint64_t> reversed(in_order.rbegin(), in_order.rend());
  // Every entry but the first, in order: a run copied in blocks from an
  // entry past the column's start.
  const std::span<const std::uint64_t> run_from_one(in_order.data() + 1, rows - 1);
  const struct {
    const char* order;
    std::span<const std::uint64_t> entries;
  } orders[] = {{"reversed", reversed}, {"in order", in_order}, {"in order from 1", run_from_one}};
  for (const auto& c : cases) {
    for (const auto& order : orders) {
      {
        testing::CountingStopPoll poll(UINT64_MAX);
        const StopPollScope scope(&poll);
        const auto gathered = gather_table_entries(c.column, order.entries);
        ASSERT_TRUE(gathered.has_value()) << c.kind << ", " << order.order;
        EXPECT_EQ(gathered->rows(), order.entries.size()) << c.kind << ", " << order.order;
        EXPECT_GE(poll.asked, 2u) << c.kind << ", " << order.order;
      }
      testing::CountingStopPoll poll(2);
      const StopPollScope scope(&poll);
      const auto stopped = gather_table_entries(c.column, order.entries);
      ASSERT_FALSE(stopped.has_value()) << c.kind << ", " << order.order;
      EXPECT_TRUE(stopped.error().stopped()) << c.kind << ", " << order.order;
      EXPECT_EQ(poll.asked, 2u) << c.kind << ", " << order.order << ": the stop is the last question";
    }
  }
}

}  // namespace
}  // namespace quelt
