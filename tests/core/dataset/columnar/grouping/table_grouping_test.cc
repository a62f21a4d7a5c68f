/*
 * Builds small in-memory tables and checks how their rows are split into groups of equal key
 * cells, over a plain view and over the rows a relation selects. A table goes from
 * table_grouping_source into a FrameView, then with key column numbers and a hash seed into the
 * grouping call, which returns lists of row numbers or an error. Expected lists are written in
 * order of first appearance, so neither the seed nor hash order may show in a result. Refusals are
 * compared as whole error values, which pins down which check answers first. The last test
 * compares key tuples directly, without a table.
 */
#include "core/dataset/columnar/grouping/table_grouping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/dataset/columnar/relations/relation_frames.h"
#include "core/stop_poll/stop_poll.h"
#include "support/counting_stop_poll.h"
#include "support/fake_run_ports.h"

namespace quelt {
namespace {

using testing::FakeRowSource;

// The row count is passed apart from the cells, so a test can declare millions of rows without
// storing them, or declare more rows than a column holds to provoke a failed read.
FakeRowSource table_grouping_source(std::vector<std::vector<OwnedCell>> columns,
                                    std::uint64_t rows) {
  // Sized from columns before the next line moves it away. The columns share one name and the Str
  // type whatever cells they hold, so these tests tell columns apart by index and cells by their
  // own kind.
  std::vector<FieldDescriptor> fields(columns.size(), FieldDescriptor{"c", ColumnType::Str});
  return FakeRowSource(std::move(fields), std::move(columns), rows);
}

TEST(TableGrouping, GroupsByFirstRowWithStrictKindsAndFoldedZeros) {
  struct Case {
    const char* name;
    std::vector<std::vector<OwnedCell>> columns;
    std::vector<std::uint64_t> keys;
    // One list of row numbers per group, with groups ordered by their first row: B A B C gives {0,
    // 2}, {1}, {3}.
    RowGrouping expected;
  };
  const auto text = [](const char* value) { return OwnedCell{std::string(value)}; };
  const std::vector<Case> cases{
      {"B A B C", {{text("B"), text("A"), text("B"), text("C")}}, {0}, {{0, 2}, {1}, {3}}},
      {"0.0 and -0.0 share, 1 and 1.0 do not",
       {{0.0, -0.0, std::int64_t{1}, 1.0}},
       {0},
       {{0, 1}, {2}, {3}}},
      {"missing keys group together",
       {{Missing{}, text("x"), Missing{}}},
       {0},
       {{0, 2}, {1}}},
      {"two key columns",
       {{text("a"), text("a"), text("a")}, {std::int64_t{1}, std::int64_t{2}, std::int64_t{1}}},
       {1, 0},
       {{0, 2}, {1}}},
      {"no rows", {{}}, {0}, {}},
  };
  for (const Case& c : cases) {
    // Needs at least one column in each case, since front() on an empty vector is undefined; the
    // "no rows" case therefore has one column with no cells.
    const std::uint64_t rows = c.columns.front().size();
    const FakeRowSource source = table_grouping_source(c.columns, rows);
    // Two seeds must yield the same groups in the same order.
    for (std::uint64_t seed : {1u, 99u}) {
      const auto groups = group_frame_rows(FrameView(frame_view::Source{&source}), c.keys,
                                           HashSeed{seed});
      ASSERT_TRUE(groups.has_value()) << c.name;
      EXPECT_EQ(*groups, c.expected) << c.name;
    }
  }
}

// Each source breaks one limit while staying inside the others, so the expected error can come
// from one check alone.
TEST(TableGrouping, RefusesKeysAndGeometryInOrder) {
  const std::vector<std::vector<OwnedCell>> three(3, std::vector<OwnedCell>{std::int64_t{1}});
  const FakeRowSource small = table_grouping_source(three, 1);
  const FakeRowSource wide = table_grouping_source(
      std::vector<std::vector<OwnedCell>>(1025, std::vector<OwnedCell>{}), 0);
  // 3 columns by 10,000,001 rows is about 30 million cells, well under the cell limit, so the row
  // limit answers.
  const FakeRowSource tall = table_grouping_source(three, 10'000'001);
  // 100 columns by 6,400,001 rows is 640,000,100 cells, while both the column and the row count
  // stay within their own limits.
  const FakeRowSource many_cells =
      table_grouping_source(std::vector<std::vector<OwnedCell>>(100, std::vector<OwnedCell>{}),
                            6'400'001);
  // Declares two rows over columns of one cell, so reading row 1 fails although the geometry is
  // accepted.
  const FakeRowSource short_column = table_grouping_source(three, 2);
  struct Case {
    const char* name;
    const FakeRowSource* source;
    std::vector<std::uint64_t> keys;
    GroupingError expected;
  };
  // Key errors give the position in the key first, then the column: {0, 2, 0} repeats column 0 at
  // position 2. In {7, 0, 0} the unknown column at position 0 is reported before the repeat
  // further on.
  const std::vector<Case> cases{
      {"empty key", &small, {}, grouping_error::EmptyKey{}},
      {"unknown column", &small, {5}, grouping_error::UnknownColumn{0, 5}},
      {"repeated column", &small, {0, 2, 0}, grouping_error::RepeatedColumn{2, 0}},
      {"the column check of position 0 comes first", &small, {7, 0, 0},
       grouping_error::UnknownColumn{0, 7}},
      {"columns", &wide, {0}, LimitExceeded{"columns", 1024, 1025}},
      {"table rows", &tall, {0}, LimitExceeded{"table_rows", 10'000'000, 10'000'001}},
      {"table cells", &many_cells, {0}, LimitExceeded{"table_cells", 640'000'000, 640'000'100}},
      {"a cell read outside the table", &short_column, {1},
       grouping_error::CellRead{OutOfBounds{1, 1}, 1, 1}},
  };
  for (const Case& c : cases) {
    const auto groups =
        group_frame_rows(FrameView(frame_view::Source{c.source}), c.keys, HashSeed{3});
    ASSERT_FALSE(groups.has_value()) << c.name;
    EXPECT_EQ(groups.error(), c.expected) << c.name;
  }

  // A stop the grouping's poll answers is a failure of its own.
  const FakeRowSource long_column = table_grouping_source(
      {std::vector<OwnedCell>(2 * kStopPollRows, OwnedCell{std::int64_t{4}})}, 2 * kStopPollRows);
  testing::CountingStopPoll stop(1);
  // The grouping call takes no poll argument and finds it through this scope. Opening it after the
  // loop keeps the cases above unaffected, and declaring it after stop means it closes before stop
  // is destroyed.
  const StopPollScope scope(&stop);
  const std::vector<std::uint64_t> first{0};
  const auto stopped =
      group_frame_rows(FrameView(frame_view::Source{&long_column}), first, HashSeed{3});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), GroupingError(grouping_error::Stopped{}));
}

// A relation's related rows are grouped by position among them, in the
// order they are selected, not by their rows in the view.
TEST(TableGrouping, RelationRowsGroupByTheirPositions) {
  const auto text = [](const char* value) { return OwnedCell{std::string(value)}; };
  const FakeRowSource source = table_grouping_source(
      {{text("A"), text("B"), text("C"), text("B"), text("A")},
       {std::int64_t{1}, std::int64_t{1}, std::int64_t{1}, std::int64_t{1}, std::int64_t{2}}},
      5);
  // The selected texts are A, B, B, A at positions 0 to 3, so grouping by text gives {0, 3} and
  // {1, 2}. With column 1 added, position 0 holds 2 and position 3 holds 1, which separates the
  // two A rows.
  const RelationRows relation{FrameView(frame_view::Source{&source}), {4, 1, 3, 0}, std::nullopt};
  const std::vector<std::uint64_t> by_text{0};
  EXPECT_EQ(group_relation_rows(relation, by_text, HashSeed{5}),
            (RowGrouping{{0, 3}, {1, 2}}));
  const std::vector<std::uint64_t> by_both{1, 0};
  EXPECT_EQ(group_relation_rows(relation, by_both, HashSeed{5}),
            (RowGrouping{{0}, {1, 2}, {3}}));
  const RelationRows none{FrameView(frame_view::Source{&source}), {}, std::nullopt};
  EXPECT_EQ(group_relation_rows(none, by_text, HashSeed{5}), RowGrouping{});

  // The geometry counts the related rows; a failed read names the position.
  const std::vector<std::vector<OwnedCell>> three(3, std::vector<OwnedCell>{std::int64_t{1}});
  const FakeRowSource short_column = table_grouping_source(three, 3);
  // Position 1 selects view row 2, which is declared but has no cell.
  const RelationRows reads_past{FrameView(frame_view::Source{&short_column}), {0, 2},
                                std::nullopt};
  const std::vector<std::uint64_t> second{1};
  EXPECT_EQ(group_relation_rows(reads_past, second, HashSeed{5}).error(),
            GroupingError(grouping_error::CellRead{OutOfBounds{2, 1}, 1, 1}));
  const std::vector<std::uint64_t> repeated{0, 0};
  // Column 0 also lacks a cell for row 2, yet the repeat is reported: the key is checked before
  // cells are read.
  EXPECT_EQ(group_relation_rows(reads_past, repeated, HashSeed{5}).error(),
            GroupingError(grouping_error::RepeatedColumn{1, 0}));
  // Row 0 repeated 10,000,001 times exceeds the limit although the view has three rows.
  const RelationRows tall{FrameView(frame_view::Source{&short_column}),
                          std::vector<std::uint64_t>(10'000'001, 0), std::nullopt};
  EXPECT_EQ(group_relation_rows(tall, second, HashSeed{5}).error(),
            GroupingError(LimitExceeded{"table_rows", 10'000'000, 10'000'001}));
}

TEST(TableGrouping, GroupKeysOrderByKindThenValueThenLength) {
  using K = std::vector<CellRef>;
  struct Case {
    K left;
    K right;
    std::strong_ordering expected;
  };
  // The sign bit makes the pattern of -1.0 larger than that of 1.0, while the two zeros compare
  // equal in spite of their different patterns. Length decides only after the shared cells tie:
  // {1} precedes {1, Missing}, but {2} follows it.
  const Case cases[] = {
      {{Missing{}}, {std::string_view("a")}, std::strong_ordering::less},
      {{std::int64_t{5}}, {1.0}, std::strong_ordering::less},  // int before float, whatever the value
      {{0.0}, {-0.0}, std::strong_ordering::equal},
      {{-1.0}, {1.0}, std::strong_ordering::greater},  // bit patterns, not numbers
      {{std::string_view("Z")}, {std::string_view("a")}, std::strong_ordering::less},
      {{false}, {true}, std::strong_ordering::less},
      {{CalendarDate{2020, 1, 2}}, {DateTime{}}, std::strong_ordering::less},
      {{std::int64_t{1}}, {std::int64_t{1}, Missing{}}, std::strong_ordering::less},
      {{std::int64_t{2}}, {std::int64_t{1}, Missing{}}, std::strong_ordering::greater},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(compare_group_keys(cases[i].left, cases[i].right), cases[i].expected) << i;
  }
}

}  // namespace
}  // namespace quelt
