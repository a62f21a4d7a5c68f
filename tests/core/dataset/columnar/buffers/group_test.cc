#include "core/dataset/columnar/buffers/group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "support/arena_block_source.h"
#include "support/column_cells.h"
#include "support/counting_stop_poll.h"

namespace quelt {
namespace {

using testing::CountingStopPoll;
using testing::frame_of_cells;

OwnedCell group_text(const char* value) { return std::string(value); }
OwnedCell group_int(std::int64_t value) { return value; }

std::uint64_t colliding_group_hash(std::string_view, HashSeed) { return 42; }

TEST(GroupRowsByKey, GroupsInFirstAppearanceOrderWithAscendingMembers) {
  const std::vector<std::uint64_t> columns{0};
  struct Case {
    const char* name;
    std::vector<std::vector<OwnedCell>> cells;
    std::vector<std::uint64_t> key_columns;
    RowGroups expected;
  };
  const std::vector<Case> cases{
      {"keys 3 1 3 2 1",
       {{group_int(3), group_int(1), group_int(3), group_int(2), group_int(1)}},
       {0},
       {{0, 2, 4, 5}, {0, 2, 1, 4, 3}}},
      {"no rows", {{}}, {0}, {{0}, {}}},
      {"no key columns: one group", {{group_int(1), group_int(2)}}, {}, {{0, 2}, {0, 1}}},
      {"missing groups column by column",
       {{Missing{}, Missing{}, Missing{}}, {group_text("A"), group_text("B"), group_text("A")}},
       {0, 1},
       {{0, 2, 3}, {0, 2, 1}}},
      {"zeros fold, int and float stay apart",
       {{0.0, -0.0, group_int(1), 1.0}},
       {0},
       {{0, 2, 3, 4}, {0, 1, 2, 3}}},
      {"date and date-time stay apart",
       {{CalendarDate{2024, 1, 2}, DateTime{CalendarDate{2024, 1, 2}, 0, 0, 0},
         CalendarDate{2024, 1, 2}}},
       {0},
       {{0, 2, 3}, {0, 2, 1}}},
  };
  for (const Case& c : cases) {
    const Frame frame = frame_of_cells(c.cells);
    const auto groups = group_rows_by_key(frame.row_count(), c.key_columns, frame, HashSeed{7});
    ASSERT_TRUE(groups.has_value()) << c.name;
    EXPECT_EQ(*groups, c.expected) << c.name;
  }
}

TEST(GroupRowsByKey, ResultDoesNotDependOnTheSeedOrOnCollisions) {
  std::mt19937_64 random(5);
  std::vector<OwnedCell> first;
  std::vector<OwnedCell> second;
  for (int row = 0; row < 500; ++row) {
    first.push_back(testing::random_cell(random, CellKind::Int, 4));
    second.push_back(group_int(static_cast<std::int64_t>(random() % 3)));
  }
  const Frame frame = frame_of_cells({first, second});
  const std::vector<std::uint64_t> columns{0, 1};
  const auto under_one = group_rows_by_key(frame.row_count(), columns, frame, HashSeed{1});
  const auto under_other =
      group_rows_by_key(frame.row_count(), columns, frame, HashSeed{0x9e3779b97f4a7c15u});
  ASSERT_TRUE(under_one.has_value());
  ASSERT_TRUE(under_other.has_value());
  EXPECT_EQ(*under_one, *under_other);
  EXPECT_GT(under_one->offsets.size(), 10u);

  // Every key hashing alike: the chains alone tell the groups apart.
  class Reader final : public KeyCellReader {
   public:
    explicit Reader(const Frame& frame) : frame_(frame) {}
    CellRef key_cell(std::uint64_t position, std::uint64_t key) const override {
      return read_builder_cell(frame_, position, key);
    }

   private:
    const Frame& frame_;
  } reader(frame);
  const auto colliding =
      group_positions_with_hash(frame.row_count(), 2, reader, HashSeed{1}, &colliding_group_hash);
  ASSERT_TRUE(colliding.has_value());
  EXPECT_EQ(*colliding, *under_one);
}

// Keys read through a column buffer's typed values group exactly as keys
// read cell by cell, for every kind of buffer, with missing cells, from a
// row offset, and with a buffer of owned cells falling back.
TEST(GroupRowsByKey, TypedColumnsGroupLikeCells) {
  class OffsetReader final : public KeyCellReader {
   public:
    OffsetReader(const Frame& frame, std::span<const std::uint64_t> columns, std::uint64_t first,
                 std::span<const std::uint64_t> selection, bool typed)
        : frame_(frame), columns_(columns), first_(first), selection_(selection), typed_(typed) {}
    CellRef key_cell(std::uint64_t position, std::uint64_t key) const override {
      const std::uint64_t row = selection_.empty() ? first_ + position : selection_[position];
      return read_builder_cell(frame_, row, columns_[key]);
    }
    std::optional<KeyColumnRows> key_column_rows(std::uint64_t key) const override {
      if (!typed_) return std::nullopt;
      return KeyColumnRows{&frame_.columns[columns_[key]], first_, selection_};
    }

   private:
    const Frame& frame_;
    std::span<const std::uint64_t> columns_;
    std::uint64_t first_;
    std::span<const std::uint64_t> selection_;
    bool typed_;
  };

  std::mt19937_64 random(29);
  const std::uint64_t rows = 3000;
  std::vector<std::vector<OwnedCell>> columns(8);
  for (std::uint64_t row = 0; row < rows; ++row) {
    const auto pick = [&](std::uint64_t values) { return static_cast<std::int64_t>(random() % values); };
    const bool missing = random() % 13 == 0;
    const auto or_missing = [&](OwnedCell cell) { return missing ? OwnedCell(Missing{}) : cell; };
    columns[0].push_back(or_missing(group_int(pick(40))));
    columns[1].push_back(or_missing(group_text(pick(2) ? "AB" : (pick(2) ? "A" : ""))));
    columns[2].push_back(or_missing(pick(3) == 0 ? OwnedCell(-0.0) : OwnedCell(static_cast<double>(pick(4)))));
    columns[3].push_back(or_missing(CalendarDate{2024, static_cast<std::uint8_t>(1 + pick(2)), 1}));
    columns[4].push_back(or_missing(DateTime{CalendarDate{2024, 1, 1}, static_cast<std::uint8_t>(pick(3)), 0, 0}));
    columns[5].push_back(or_missing(pick(2) == 1));
    columns[6].push_back(Missing{});
    // Ints and floats in one column: a buffer of owned cells.
    columns[7].push_back(pick(2) ? OwnedCell(group_int(pick(3))) : OwnedCell(static_cast<double>(pick(3))));
  }
  const Frame frame = frame_of_cells(columns);
  // Positions read from row 0, from row 17, or through a list of rows out
  // of order and with repeats.
  std::vector<std::uint64_t> scattered;
  for (std::uint64_t i = 0; i < rows; ++i) scattered.push_back(random() % rows);
  const std::vector<std::vector<std::uint64_t>> key_lists{{0}, {1}, {2}, {3, 5}, {0, 1, 4}, {6, 0}, {6}, {0, 7}};
  for (const std::vector<std::uint64_t>& keys : key_lists) {
    for (const std::uint64_t first : {0u, 17u, 1u}) {
      const std::span<const std::uint64_t> selection =
          first == 1 ? std::span<const std::uint64_t>(scattered) : std::span<const std::uint64_t>();
      const std::uint64_t count = first == 1 ? scattered.size() : rows - first;
      SCOPED_TRACE(::testing::Message() << "keys " << keys.front() << " (" << keys.size() << ") from " << first);
      const OffsetReader typed(frame, keys, first, selection, true);
      const OffsetReader cells(frame, keys, first, selection, false);
      const auto by_type = group_positions_by_key(count, keys.size(), typed, HashSeed{8});
      const auto by_cell = group_positions_by_key(count, keys.size(), cells, HashSeed{8});
      ASSERT_TRUE(by_type.has_value() && by_cell.has_value());
      EXPECT_EQ(*by_type, *by_cell);
    }
  }
}

// The distinct-keys answer agrees with the grouping: true exactly when
// every row is a group of its own, false for a key column of owned cells.
TEST(GroupRowsByKey, DistinctKeysAgreeWithTheGrouping) {
  const std::uint64_t rows = 70'000;  // past one radix digit of positions
  std::vector<OwnedCell> ids;
  std::vector<OwnedCell> names;
  std::vector<OwnedCell> floats;
  for (std::uint64_t row = 0; row < rows; ++row) {
    const std::uint64_t id = (row * 7919) % rows;
    ids.push_back(group_int(static_cast<std::int64_t>(id)));
    names.push_back(std::string("S") + std::to_string(id % 1000));
    floats.push_back(static_cast<double>(row / 2));
  }
  struct Case {
    const char* name;
    std::uint64_t row;  // a row given the key of row 0, or rows for none
    OwnedCell id;
    std::vector<std::uint64_t> keys;
  };
  const std::vector<Case> cases{
      {"distinct ints", rows, OwnedCell(Missing{}), {0}},
      {"distinct pairs of text and int", rows, OwnedCell(Missing{}), {1, 0}},
      {"the last row repeats the first", rows - 1, ids[0], {0}},
      {"two missing keys", rows - 1, OwnedCell(Missing{}), {0}},
      {"texts repeat", rows, OwnedCell(Missing{}), {1}},
      {"floats repeat in pairs", rows, OwnedCell(Missing{}), {2}},
      {"ints and floats: owned cells", rows - 1, OwnedCell(0.5), {0}},
  };
  for (const Case& c : cases) {
    std::vector<OwnedCell> id_column = ids;
    if (c.row < rows) {
      id_column[c.row] = c.id;
      if (std::holds_alternative<Missing>(c.id)) id_column[0] = Missing{};
    }
    const Frame frame = frame_of_cells({id_column, names, floats});
    const auto groups = group_rows_by_key(rows, c.keys, frame, HashSeed{11});
    const auto distinct = frame_rows_have_distinct_keys(rows, c.keys, frame, HashSeed{11});
    ASSERT_TRUE(groups.has_value() && distinct.has_value()) << c.name;
    const bool typed = !std::holds_alternative<double>(c.id);
    EXPECT_EQ(*distinct, typed && groups->offsets.size() - 1 == rows) << c.name;
  }
}

// Rows clustered by their leading keys, as sorted input comes: the typed
// grouping and the distinct-keys answer agree with the cell-by-cell
// grouping, also where a cluster's leading keys come back later in the
// rows or a key repeats inside a cluster.
TEST(GroupRowsByKey, ClusteredKeysGroupAndTestDistinctLikeCells) {
  class ClusterCellReader final : public KeyCellReader {
   public:
    ClusterCellReader(const Frame& frame, std::span<const std::uint64_t> columns)
        : frame_(frame), columns_(columns) {}
    CellRef key_cell(std::uint64_t position, std::uint64_t key) const override {
      return read_builder_cell(frame_, position, columns_[key]);
    }

   private:
    const Frame& frame_;
    std::span<const std::uint64_t> columns_;
  };
  // Subjects, then tests within a subject, then a sequence number; runs of
  // five rows share their subject and test. A side that alternates row by
  // row clusters with no key before it.
  std::vector<OwnedCell> subjects;
  std::vector<OwnedCell> tests;
  std::vector<OwnedCell> sequence;
  std::vector<OwnedCell> sides;
  for (std::int64_t row = 0; row < 400; ++row) {
    subjects.push_back(std::string("S-") + std::to_string(row / 40));
    tests.push_back(row % 40 < 20 ? group_text("ALT") : group_text("AST"));
    sequence.push_back(group_int(row % 5 + 1 + (row % 40) / 5 * 5));
    sides.push_back(row % 2 == 0 ? group_text("L") : group_text("R"));
  }
  struct Case {
    const char* name;
    std::uint64_t row;  // the row changed, or 400 for none
    OwnedCell subject;
    OwnedCell sequence;
    bool distinct;
    std::uint64_t also = 400;  // a second row given the same cells
  };
  const OwnedCell none{Missing{}};
  const std::vector<Case> cases{
      {"sorted and distinct", 400, none, none, true},
      {"a number repeats inside a run", 3, group_text("S-0"), group_int(1), false},
      {"a number out of order inside a run", 1, group_text("S-0"), group_int(99), true},
      {"a run's leading keys come back later", 399, group_text("S-0"), group_int(99), true},
      {"a key comes back later", 399, group_text("S-0"), group_int(21), false},
      {"a missing subject in a run of its own", 399, none, group_int(1), true},
      {"a missing subject first", 0, none, group_int(1), true},
      {"a last subject that sorts before the one above it", 399, group_text("S-10"), group_int(1),
       true},
      {"one missing number in a run", 2, group_text("S-0"), none, true},
      {"two missing numbers in a run", 2, group_text("S-0"), none, false, 4},
      {"a missing number in each of two runs", 2, group_text("S-0"), none, true, 22},
  };
  const std::vector<std::uint64_t> key_lists[] = {{0, 1, 2}, {0, 1}, {1, 2}, {0, 3, 2}, {0, 3}};
  const auto expect_like_cells = [&](const Frame& frame, const char* name, bool distinct_by_three) {
    for (const std::vector<std::uint64_t>& keys : key_lists) {
      SCOPED_TRACE(::testing::Message() << name << ", " << keys.size() << " keys from " << keys.front());
      const ClusterCellReader cells(frame, keys);
      const auto expected =
          group_positions_with_hash(frame.row_count(), keys.size(), cells, HashSeed{4}, &hash_key_bytes);
      const auto groups = group_rows_by_key(frame.row_count(), keys, frame, HashSeed{4});
      const auto distinct = frame_rows_have_distinct_keys(frame.row_count(), keys, frame, HashSeed{4});
      ASSERT_TRUE(expected.has_value() && groups.has_value() && distinct.has_value());
      EXPECT_EQ(*groups, *expected);
      EXPECT_EQ(*distinct, expected->offsets.size() - 1 == frame.row_count());
      if (keys == key_lists[0]) {
        EXPECT_EQ(*distinct, distinct_by_three);
      }
    }
  };
  for (const Case& c : cases) {
    std::vector<OwnedCell> subject_column = subjects;
    std::vector<OwnedCell> sequence_column = sequence;
    for (const std::uint64_t row : {c.row, c.also}) {
      if (row >= subjects.size()) continue;
      subject_column[row] = c.subject;
      sequence_column[row] = c.sequence;
    }
    expect_like_cells(frame_of_cells({subject_column, tests, sequence_column, sides}), c.name, c.distinct);
  }
  // The rows again after them, one per subject and test, as a second
  // template adds its rows: each cluster's leading keys come back once.
  struct Tail {
    const char* name;
    std::uint64_t cluster;  // the cluster whose added row is changed, or 20 for none
    OwnedCell sequence;
    bool distinct;
    std::uint64_t missing_above = 400;  // a row above whose number goes missing
  };
  const std::vector<Tail> tails{
      {"added rows of numbers of their own", 20, none, true},
      {"an added row repeats its cluster's number", 7, group_int(21), false},
      {"an added row takes another cluster's number", 7, group_int(3), true},
      {"an added row without a number", 7, none, true},
      {"an added row without a number where one above has none", 7, none, false, 141},
      {"an added row without a number where another cluster's has none", 7, none, true, 181},
  };
  for (const Tail& t : tails) {
    std::vector<OwnedCell> subject_column = subjects;
    std::vector<OwnedCell> test_column = tests;
    std::vector<OwnedCell> sequence_column = sequence;
    std::vector<OwnedCell> side_column = sides;
    if (t.missing_above < subjects.size()) sequence_column[t.missing_above] = none;
    for (std::uint64_t cluster = 0; cluster < 20; ++cluster) {
      subject_column.push_back(subjects[cluster * 20]);
      test_column.push_back(tests[cluster * 20]);
      sequence_column.push_back(cluster == t.cluster ? t.sequence : group_int(static_cast<std::int64_t>(99 + cluster)));
      side_column.push_back(group_text("L"));
    }
    expect_like_cells(frame_of_cells({subject_column, test_column, sequence_column, side_column}), t.name,
                      t.distinct);
  }
}

TEST(GroupRowsByKey, SelectedRowsGroupByIndexIntoTheSelection) {
  std::vector<OwnedCell> keys(10, group_text("C"));
  keys[7] = group_text("A");
  keys[3] = group_text("B");
  keys[9] = group_text("A");
  const Frame frame = frame_of_cells({keys});
  const std::vector<std::uint64_t> selected{7, 3, 9};
  const std::vector<std::uint64_t> columns{0};
  const auto groups = group_selected_rows_by_key(selected, columns, frame, HashSeed{3});
  ASSERT_TRUE(groups.has_value());
  EXPECT_EQ(*groups, (RowGroups{{0, 2, 3}, {0, 2, 1}}));
  EXPECT_EQ(drop_row_groups(RowGroups(*groups)),
            (std::vector<std::vector<std::uint64_t>>{{0, 2}, {1}}));
  EXPECT_EQ(row_group_members(*groups, 1).size(), 1u);
  EXPECT_THROW(row_group_members(*groups, 2), InternalError);
  const std::vector<std::uint64_t> outside{1};
  EXPECT_THROW(group_rows_by_key(1, outside, frame, HashSeed{3}), InternalError);
}

// A frame-sized grouping takes its lists from the run's large blocks: the
// member lists it hands back are blocks in use, and a second grouping of
// the run takes the blocks the first freed instead of fresh memory.
TEST(GroupRowsByKey, FrameSizedGroupingsTakeTheRunsBlocks) {
  const std::uint64_t rows = 700'000;  // lists of 5.6 MB, above the smallest large block
  std::vector<OwnedCell> keys;
  for (std::uint64_t row = 0; row < rows; ++row) keys.push_back(static_cast<std::int64_t>(row % 997));
  const Frame frame = frame_of_cells({keys});
  const std::vector<std::uint64_t> columns{0};
  testing::ArenaBlockSource source(std::size_t{256} << 20);
  const LargeBlockRun run(&source);
  std::optional<RowGroups> first(group_rows_by_key(rows, columns, frame, HashSeed{3}).value());
  EXPECT_GE(large_block_counts().live_bytes, rows * sizeof(std::uint64_t));
  const std::vector<std::uint64_t> members(first->members.begin(), first->members.end());
  const std::size_t mapped = source.mapped();
  EXPECT_GT(mapped, 0u);
  first.reset();
  const auto again = group_rows_by_key(rows, columns, frame, HashSeed{3});
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(std::ranges::equal(again->members, members));
  EXPECT_EQ(source.mapped(), mapped) << "the second grouping takes only kept blocks";
}

// A large grouping asks the thread's stop poll between blocks of rows in each
// of its passes: a stop answered at any of its questions ends it there with
// the Stopped failure; an unstopped one is the grouping made without a poll,
// by typed keys and by cells (a column of ints and floats is read by cells).
// The distinct-keys test stops the same way, by hashes of one key and by
// runs of a clustered leading key.
TEST(GroupRowsByKey, AStopEndsALargeGroupingWithTheStoppedFailure) {
  const std::uint64_t rows = 3 * kStopPollRows;
  std::mt19937_64 random(41);
  std::vector<OwnedCell> typed;
  std::vector<OwnedCell> mixed;
  std::vector<OwnedCell> distinct;
  std::vector<OwnedCell> clustered;
  for (std::uint64_t row = 0; row < rows; ++row) {
    const auto value = static_cast<std::int64_t>(random() % 500);
    typed.push_back(value);
    mixed.push_back(row % 2 == 0 ? OwnedCell(value) : OwnedCell(static_cast<double>(value)));
    distinct.push_back(static_cast<std::int64_t>(row * 7));
    clustered.push_back(static_cast<std::int64_t>(row / 40));
  }
  const Frame frame = frame_of_cells({typed, mixed, distinct, clustered});
  const struct {
    std::uint64_t column;
    std::uint64_t questions;
  } groupings[] = {
      // The key's words, its changes (from the second row on), the rows.
      {0, 3 + 2 + 3},
      // The rows only, by cells.
      {1, 3},
  };
  for (const auto& c : groupings) {
    const std::vector<std::uint64_t> keys{c.column};
    const auto plain = group_rows_by_key(rows, keys, frame, HashSeed{5});
    ASSERT_TRUE(plain.has_value());
    CountingStopPoll never(UINT64_MAX);
    {
      const StopPollScope scope(&never);
      EXPECT_EQ(group_rows_by_key(rows, keys, frame, HashSeed{5}), plain) << c.column;
    }
    EXPECT_EQ(never.asked, c.questions) << c.column;
    for (std::uint64_t stop_from = 1; stop_from <= c.questions; ++stop_from) {
      CountingStopPoll poll(stop_from);
      const StopPollScope scope(&poll);
      const auto stopped = group_rows_by_key(rows, keys, frame, HashSeed{5});
      ASSERT_FALSE(stopped.has_value()) << c.column << " stopped at " << stop_from;
      EXPECT_TRUE(stopped.error().stopped()) << c.column << " stopped at " << stop_from;
      EXPECT_EQ(poll.asked, stop_from) << c.column;
    }
  }
  const struct {
    const char* road;
    std::vector<std::uint64_t> keys;
    std::uint64_t questions;
  } tests[] = {
      // The key's words, a block of hashed rows each, a digit of the
      // hashes' sort each.
      {"hashes", {2}, 3 + 3 + 4},
      // Two keys' words, the leading key's changes and runs (from the second
      // row on), the last keys compared run by run.
      {"runs", {3, 2}, 6 + 2 + 2 + 2},
  };
  for (const auto& test : tests) {
    CountingStopPoll never(UINT64_MAX);
    {
      const StopPollScope scope(&never);
      EXPECT_EQ(frame_rows_have_distinct_keys(rows, test.keys, frame, HashSeed{5}), true) << test.road;
    }
    EXPECT_EQ(never.asked, test.questions) << test.road;
    for (std::uint64_t stop_from = 1; stop_from <= test.questions; ++stop_from) {
      CountingStopPoll poll(stop_from);
      const StopPollScope scope(&poll);
      const auto stopped = frame_rows_have_distinct_keys(rows, test.keys, frame, HashSeed{5});
      ASSERT_FALSE(stopped.has_value()) << test.road << " stopped at " << stop_from;
      EXPECT_TRUE(stopped.error().stopped()) << test.road << " stopped at " << stop_from;
      EXPECT_EQ(poll.asked, stop_from) << test.road << ": the stop is the last question";
    }
  }
}

// The groupings of positions answer a stop as the frame groupings do, by
// cells and by typed keys alike: with the Stopped failure, not with a
// grouping their caller would have to know to drop.
TEST(GroupRowsByKey, EveryGroupingAnswersAStopWithTheStoppedFailure) {
  const std::uint64_t rows = 2 * kStopPollRows;
  std::vector<OwnedCell> keys;
  for (std::uint64_t row = 0; row < rows; ++row) keys.push_back(static_cast<std::int64_t>(row % 300));
  const Frame frame = frame_of_cells({keys});
  class Reader final : public KeyCellReader {
   public:
    Reader(const Frame& frame, bool typed) : frame_(frame), typed_(typed) {}
    CellRef key_cell(std::uint64_t position, std::uint64_t key) const override {
      return read_builder_cell(frame_, position, key);
    }
    std::optional<KeyColumnRows> key_column_rows(std::uint64_t key) const override {
      if (!typed_) return std::nullopt;
      return KeyColumnRows{&frame_.columns[key], 0, {}};
    }

   private:
    const Frame& frame_;
    bool typed_;
  };
  const Reader cells(frame, false);
  const Reader typed(frame, true);
  std::vector<std::uint64_t> selected(rows);
  std::iota(selected.begin(), selected.end(), std::uint64_t{0});
  const std::vector<std::uint64_t> columns{0};
  const auto answer = [](const auto& grouping) -> std::optional<bool> {
    if (grouping) return std::nullopt;
    return grouping.error().stopped();
  };
  const struct {
    const char* grouping;
    std::function<std::optional<bool>()> run;
  } cases[] = {
      {"positions by cells",
       [&] { return answer(group_positions_by_key(rows, 1, cells, HashSeed{2})); }},
      {"positions by typed keys",
       [&] { return answer(group_positions_by_key(rows, 1, typed, HashSeed{2})); }},
      {"positions with a hash",
       [&] { return answer(group_positions_with_hash(rows, 1, cells, HashSeed{2}, &hash_key_bytes)); }},
      {"assignment", [&] { return answer(assign_positions_by_key(rows, 1, typed, HashSeed{2})); }},
      {"distinct keys",
       [&] { return answer(positions_have_distinct_keys(rows, 1, typed, HashSeed{2})); }},
      {"selected rows",
       [&] { return answer(group_selected_rows_by_key(selected, columns, frame, HashSeed{2})); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(), std::nullopt) << c.grouping << " without a stop";
    for (const std::uint64_t stop_from : {1, 2}) {
      CountingStopPoll poll(stop_from);
      const StopPollScope scope(&poll);
      EXPECT_EQ(c.run(), std::optional<bool>(true)) << c.grouping << " stopped at " << stop_from;
      EXPECT_EQ(poll.asked, stop_from) << c.grouping;
    }
  }
}

}  // namespace
}  // namespace quelt
