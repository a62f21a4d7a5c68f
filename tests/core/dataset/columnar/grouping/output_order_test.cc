#include "core/dataset/columnar/grouping/output_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/cell_order.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/internal_error.h"
#include "core/stop_poll/stop_poll.h"
#include "support/column_cells.h"
#include "support/counting_stop_poll.h"
#include "support/fake_plan_view.h"

namespace quelt {
namespace {

using testing::buffer_of;
using testing::CountingStopPoll;

Frame frame_of_columns(std::vector<std::vector<OwnedCell>> columns) {
  Frame frame = new_frame_builder(columns.size());
  const std::uint64_t rows = columns.empty() ? 0 : columns[0].size();
  for (std::uint64_t r = 0; r < rows; ++r)
    append_builder_row(frame, 0, RowOriginKind::DriverRow, r, {});
  LargeVector<std::uint64_t> all(rows);
  std::iota(all.begin(), all.end(), std::uint64_t{0});
  for (std::uint64_t c = 0; c < columns.size(); ++c) store_column_rows(frame, all, c, buffer_of(columns[c]));
  return frame;
}

LargeVector<std::uint64_t> rows_by_cells(const Frame& frame, const std::vector<OrderKey>& keys) {
  LargeVector<std::uint64_t> rows(frame.row_count());
  std::iota(rows.begin(), rows.end(), std::uint64_t{0});
  std::stable_sort(rows.begin(), rows.end(), [&](std::uint64_t a, std::uint64_t b) {
    return compare_rows_by_keys(keys, frame, a, b);
  });
  return rows;
}

TEST(OutputOrder, PlanKeysOrderTheRows) {
  const OwnedCell none = Missing{};
  const Frame ints = frame_of_columns({{std::int64_t{3}, std::int64_t{1}, std::int64_t{3}, std::int64_t{2}}});
  testing::FakePlanView plan;
  EXPECT_EQ(order_output_rows(plan, ints), (LargeVector<std::uint64_t>{0, 1, 2, 3}));
  plan.templates.push_back({ColumnId{10}, ColumnId{11}, 0, 0});
  plan.keys.push_back({ColumnId{10}, 1, 0});
  EXPECT_EQ(order_output_rows(plan, ints), (LargeVector<std::uint64_t>{0, 2, 3, 1}));

  // Missing first puts missing rows ahead in both directions.
  const Frame gaps = frame_of_columns({{std::int64_t{2}, none, std::int64_t{1}, none}});
  for (std::uint8_t descending : {0, 1}) {
    const std::vector<OrderKey> keys{{0, descending, 1}};
    const LargeVector<std::uint64_t> order = order_frame_rows(gaps, keys).value();
    EXPECT_EQ(order[0], 1u);
    EXPECT_EQ(order[1], 3u);
  }
  // A one-row frame reads no cell; a NaN never orders.
  EXPECT_EQ(order_output_rows(plan, frame_of_columns({{std::nan("")}})), (LargeVector<std::uint64_t>{0}));
  const std::vector<OrderKey> first{{0, 0, 0}};
  EXPECT_THROW(order_frame_rows(frame_of_columns({{1.0, std::nan("")}}), first), InternalError);
  EXPECT_THROW(order_frame_rows(frame_of_columns({{std::int64_t{1}, 1.0}}), first), InternalError);
  testing::FakePlanView no_template;
  no_template.keys.push_back({ColumnId{0}, 0, 0});
  EXPECT_THROW(order_output_rows(no_template, ints), InternalError);
}

TEST(OutputOrder, TextsOrderByBytesShorterFirst) {
  const Frame texts = frame_of_columns({{std::string("ab\xff"), std::string("ab"),
                                         std::string("ab\x01"), std::string("a"), std::string("ab")}});
  const std::vector<OrderKey> keys{{0, 0, 0}};
  EXPECT_EQ(order_frame_rows(texts, keys), (LargeVector<std::uint64_t>{3, 1, 4, 2, 0}));
  // A long shared prefix: the encoding skips it.
  const Frame ids = frame_of_columns({{std::string("STUDY-0001-0002"), std::string("STUDY-0001-0001"),
                                       std::string("STUDY-0001-00010")}});
  EXPECT_EQ(order_frame_rows(ids, keys), (LargeVector<std::uint64_t>{1, 2, 0}));
  // Short texts whose words are equal although the texts differ by a zero
  // byte still order by their bytes before the next key.
  const Frame zeros = frame_of_columns(
      {{std::string("a\0", 2), std::string("a"), std::string("a\0", 2), std::string("a")},
       {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::int64_t{4}}});
  const std::vector<OrderKey> then_second{{0, 0, 0}, {1, 1, 0}};
  EXPECT_EQ(order_frame_rows(zeros, then_second),
            (LargeVector<std::uint64_t>{3, 1, 2, 0}));
}

// The encoded sort against a stable sort by cell comparisons, over random
// columns of every kind, with one to five keys in every direction, the rows
// shuffled, already ordered by leading keys, or laid out as a few runs each
// ordered by all keys (one template's rows after another's).
TEST(OutputOrder, EncodedSortEqualsTheCellComparison) {
  std::mt19937_64 random(11);
  for (int trial = 0; trial < 400; ++trial) {
    const std::uint64_t rows = random() % 60;
    std::vector<std::vector<OwnedCell>> columns(1 + random() % 5);
    for (auto& column : columns) {
      const auto kind = static_cast<CellKind>(1 + random() % 6);
      const bool dense = random() % 2 == 0;
      for (std::uint64_t r = 0; r < rows; ++r) {
        OwnedCell cell = testing::random_cell(random, kind, 0);
        if (dense && std::holds_alternative<Missing>(cell)) cell = testing::random_present_cell(random, kind);
        column.push_back(cell);
      }
    }
    std::vector<OrderKey> keys;
    for (std::uint64_t k = random() % 6; k > 0; --k) {
      keys.push_back({random() % columns.size(), static_cast<std::uint8_t>(random() % 2),
                      static_cast<std::uint8_t>(random() % 2)});
    }
    // Every other trial has its rows already in the order of some leading
    // keys (all of them, or none, at times), as tables sorted by subject are.
    if (trial % 2 == 1) {
      const std::vector<OrderKey> leading(keys.begin(),
                                          keys.begin() + static_cast<std::ptrdiff_t>(random() % (keys.size() + 1)));
      const LargeVector<std::uint64_t> presorted = rows_by_cells(frame_of_columns(columns), leading);
      for (auto& column : columns) {
        std::vector<OwnedCell> moved;
        for (const std::uint64_t row : presorted) moved.push_back(column[row]);
        column = std::move(moved);
      }
    }
    if (trial % 6 == 2 && rows > 0) {
      std::vector<std::uint64_t> cuts{0, rows};
      for (std::uint64_t k = 1 + random() % 9; k > 0; --k) cuts.push_back(random() % rows);
      std::sort(cuts.begin(), cuts.end());
      for (std::size_t run = 0; run + 1 < cuts.size(); ++run) {
        std::vector<std::vector<OwnedCell>> slice;
        for (const auto& column : columns) {
          slice.emplace_back(column.begin() + static_cast<std::ptrdiff_t>(cuts[run]),
                             column.begin() + static_cast<std::ptrdiff_t>(cuts[run + 1]));
        }
        const LargeVector<std::uint64_t> ordered = rows_by_cells(frame_of_columns(slice), keys);
        for (std::size_t c = 0; c < columns.size(); ++c) {
          for (std::uint64_t k = 0; k < ordered.size(); ++k) columns[c][cuts[run] + k] = slice[c][ordered[k]];
        }
      }
    }
    // Sometimes the same values held as Owned cells.
    Frame frame = frame_of_columns(columns);
    if (trial % 4 == 0 && rows > 0) {
      frame.columns[0] = ColumnBuffer(column_storage::Owned{columns[0]});
    }
    ASSERT_EQ(order_frame_rows(frame, keys), rows_by_cells(frame, keys)) << trial;
  }
}

// A sort of more rows than one block is merged from blocks sorted alone and
// asks the stop poll between them; unstopped it gives the order of one sort
// of all rows, and stopped it is the failure Stopped. Few distinct values
// make long runs of ties, settled by row; with five keys the rows are sorted
// by reference instead of as inline records.
TEST(OutputOrder, ALargeSortAsksTheStopPollAndStopsEarly) {
  std::mt19937_64 random(5);
  const std::uint64_t rows = 150'000;
  // The questions to stop at, of `asked`, when `before` come ahead of the
  // key encoding of all rows (one per 16,384 rows): the first, the
  // encoding's first and last, the one after it, and the last.
  const auto stops_among = [](std::uint64_t asked, std::uint64_t before) {
    std::vector<std::uint64_t> stops;
    for (const std::uint64_t at : {std::uint64_t{1}, before + 1, before + rows / kStopPollRows,
                                   before + rows / kStopPollRows + 1, asked}) {
      if (at >= 1 && at <= asked && (stops.empty() || at > stops.back())) stops.push_back(at);
    }
    return stops;
  };
  std::vector<std::vector<OwnedCell>> columns(3);
  for (std::uint64_t r = 0; r < rows; ++r) {
    columns[0].push_back(std::int64_t(random() % 7));
    columns[1].push_back(std::string(1, static_cast<char>('a' + random() % 5)));
    columns[2].push_back(random() % 9 == 0 ? OwnedCell(Missing{}) : OwnedCell(static_cast<double>(random() % 50)));
  }
  const Frame frame = frame_of_columns(columns);
  const auto is_stopped = [](const auto& order) {
    return !order.has_value() && order.error().stopped();
  };
  const std::vector<std::vector<OrderKey>> key_lists{
      {{2, 1, 0}, {0, 0, 1}},
      {{1, 0, 0}, {2, 0, 1}, {0, 1, 0}, {2, 1, 0}, {1, 1, 0}}};
  for (const std::vector<OrderKey>& keys : key_lists) {
    CountingStopPoll never(UINT64_MAX);
    {
      const StopPollScope scope(&never);
      ASSERT_EQ(order_frame_rows(frame, keys), rows_by_cells(frame, keys)) << keys.size();
    }
    // The key encoding asks once per 16,384 rows, before the sort's passes.
    EXPECT_GT(never.asked, rows / kStopPollRows) << keys.size();
    // A stop is the last question and the order's failure: stops within
    // the encoding, at its end and in the sort.
    for (const std::uint64_t stop_from : stops_among(never.asked, 0)) {
      CountingStopPoll poll(stop_from);
      const StopPollScope scope(&poll);
      const auto stopped = order_frame_rows(frame, keys);
      EXPECT_EQ(poll.asked, stop_from) << keys.size();
      EXPECT_TRUE(is_stopped(stopped)) << keys.size() << " " << stop_from;
    }
  }
  // Laid out group by group, the same. Four questions come ahead of the
  // encoding of the remaining keys over all rows: after the grouping's
  // check, after the one group key's check, after the groups' sort and
  // after the rows' places.
  const std::vector<OrderKey> keys{{0, 0, 0}, {2, 1, 0}, {1, 0, 1}};
  const LargeVector<std::uint64_t> group_columns{0};
  const auto grouping = group_rows_by_key(rows, group_columns, frame, random_hash_seed());
  ASSERT_TRUE(grouping.has_value());
  const auto sorted = order_frame_rows(frame, keys);
  ASSERT_TRUE(sorted.has_value());
  CountingStopPoll never(UINT64_MAX);
  {
    const StopPollScope scope(&never);
    const auto by_groups = order_frame_rows_by_groups(frame, keys, 1, *grouping);
    ASSERT_TRUE(by_groups.has_value() && by_groups->has_value());
    ASSERT_EQ(**by_groups, *sorted);
  }
  EXPECT_GT(never.asked, 4 + rows / kStopPollRows);
  for (const std::uint64_t stop_from : stops_among(never.asked, 4)) {
    CountingStopPoll poll(stop_from);
    const StopPollScope scope(&poll);
    const auto stopped = order_frame_rows_by_groups(frame, keys, 1, *grouping);
    EXPECT_EQ(poll.asked, stop_from);
    EXPECT_TRUE(is_stopped(stopped)) << stop_from;
  }
}

// The order laid out group by group against the sort of all rows, over
// random columns grouped by the leading keys' columns; and groupings that
// do not fit the keys are refused rather than followed.
TEST(OutputOrder, OrderByGroupsEqualsTheSortOfAllRows) {
  std::mt19937_64 random(23);
  int laid_out = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const std::uint64_t rows = 2 + random() % 60;
    std::vector<std::vector<OwnedCell>> columns(1 + random() % 5);
    for (auto& column : columns) {
      const auto kind = static_cast<CellKind>(1 + random() % 6);
      // Few distinct values, so that groups hold several rows and tie on
      // later keys.
      std::vector<OwnedCell> values;
      for (std::uint64_t v = 1 + random() % 4; v > 0; --v) values.push_back(testing::random_cell(random, kind, 0));
      for (std::uint64_t r = 0; r < rows; ++r) column.push_back(values[random() % values.size()]);
    }
    std::vector<OrderKey> keys;
    for (std::uint64_t k = 1 + random() % 5; k > 0; --k) {
      keys.push_back({random() % columns.size(), static_cast<std::uint8_t>(random() % 2),
                      static_cast<std::uint8_t>(random() % 2)});
    }
    const std::size_t prefix = 1 + random() % keys.size();
    LargeVector<std::uint64_t> group_columns;
    for (std::size_t k = 0; k < prefix; ++k) group_columns.push_back(keys[k].column);
    const Frame frame = frame_of_columns(columns);
    const auto grouping = group_rows_by_key(rows, group_columns, frame, random_hash_seed());
    ASSERT_TRUE(grouping.has_value());
    const auto order = order_frame_rows_by_groups(frame, keys, prefix, *grouping);
    ASSERT_TRUE(order.has_value()) << trial;
    if (*order) {
      ++laid_out;
      ASSERT_EQ(**order, order_frame_rows(frame, keys)) << trial;
    }
    // A grouping by another column, or of fewer rows, is refused or gives
    // the same order.
    const LargeVector<std::uint64_t> other{(group_columns[0] + 1) % columns.size()};
    const auto by_other = group_rows_by_key(rows, other, frame, random_hash_seed());
    ASSERT_TRUE(by_other.has_value());
    const auto taken = order_frame_rows_by_groups(frame, keys, prefix, *by_other);
    ASSERT_TRUE(taken.has_value()) << trial;
    if (*taken) {
      ASSERT_EQ(**taken, order_frame_rows(frame, keys)) << trial;
    }
    const auto shorter = group_rows_by_key(rows - 1, group_columns, frame, random_hash_seed());
    ASSERT_TRUE(shorter.has_value());
    EXPECT_FALSE(order_frame_rows_by_groups(frame, keys, prefix, *shorter).value().has_value());
  }
  // Most groupings by the keys' own columns are taken.
  EXPECT_GT(laid_out, 300);
}

// Groupings that break what the layout relies on, each refused.
TEST(OutputOrder, OrderByGroupsRefusesGroupsThatDoNotFit) {
  const Frame frame = frame_of_columns({{std::string("b"), std::string("a"), std::string("b"), std::string("a")},
                                        {std::int64_t{2}, std::int64_t{1}, std::int64_t{1}, std::int64_t{2}}});
  const std::vector<OrderKey> keys{{0, 0, 0}, {1, 0, 0}};
  const auto refused = [&](std::vector<std::uint64_t> offsets, LargeVector<std::uint64_t> members) {
    return !order_frame_rows_by_groups(frame, keys, 1, RowGroups{std::move(offsets), std::move(members)})
                .value()
                .has_value();
  };
  EXPECT_EQ(order_frame_rows_by_groups(frame, keys, 1, RowGroups{{0, 2, 4}, {0, 2, 1, 3}}).value(),
            (LargeVector<std::uint64_t>{1, 3, 2, 0}));
  EXPECT_TRUE(refused({0, 2, 4}, {0, 1, 2, 3}));        // members that differ on the key
  EXPECT_TRUE(refused({0, 2, 3, 4}, {0, 2, 1, 3}));     // two groups with the key "a"
  EXPECT_TRUE(refused({0, 2, 4}, {0, 2, 1, 1}));        // a row twice, one never
  EXPECT_TRUE(refused({0, 2, 2, 4}, {0, 2, 1, 3}));     // an empty group
  EXPECT_TRUE(refused({0, 2, 4}, {1, 3, 0, 2}));        // not numbered by first rows
  EXPECT_TRUE(refused({0, 4}, {0, 1, 2, 3}));           // one group over two keys
  EXPECT_FALSE(
      order_frame_rows_by_groups(frame, keys, 0, RowGroups{{0, 4}, {0, 1, 2, 3}}).value().has_value());
}

TEST(RowGrouping, GroupsInOrderOfFirstRows) {
  const Frame frame = frame_of_columns({{std::string("b"), std::string("a"), std::string("b"), Missing{}},
                                        {0.0, 1.0, -0.0, 2.0}});
  const LargeVector<std::uint64_t> keys{0, 1};
  const auto grouping = group_rows_by_key(frame.row_count(), keys, frame, random_hash_seed());
  ASSERT_TRUE(grouping.has_value());
  EXPECT_EQ(grouping->offsets, (std::vector<std::uint64_t>{0, 2, 3, 4}));
  EXPECT_EQ(grouping->members, (LargeVector<std::uint64_t>{0, 2, 1, 3}));
}

}  // namespace
}  // namespace quelt
