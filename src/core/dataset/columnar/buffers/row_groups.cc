// The groupings of a frame's rows by key columns, and the member lists of a
// grouping: made from each position's group number, read a group at a time,
// and handed out as lists.
#include <cstdint>
#include <expected>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/buffers/group_internal.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "core/memory_advice.h"

namespace quelt {

namespace {

// The key cells of a frame's rows, or of its selected rows, from its
// columns.
class FrameColumnsReader final : public KeyCellReader {
 public:
  // The columns are checked once here, so the readers below index the frame's columns without
  // checking again. The frame and both spans are borrowed: the reader must not outlive what it was
  // built from.
  FrameColumnsReader(const Frame& frame, std::span<const std::uint64_t> columns,
                     std::span<const std::uint64_t> selected, bool use_selection)
      : frame_(frame), columns_(columns), selected_(selected), use_selection_(use_selection) {
    for (std::uint64_t column : columns_) {
      QUELT_CHECK_LT(column, frame_.column_count(), "a grouping key column lies in the frame");
    }
  }

  // With a selection, the selected row numbers go along with the column; without one, the row span
  // stays empty.
  std::optional<KeyColumnRows> key_column_rows(std::uint64_t key) const override {
    if (use_selection_) return KeyColumnRows{&frame_.columns[columns_[key]], 0, selected_};
    return KeyColumnRows{&frame_.columns[columns_[key]], 0, {}};
  }

  // A position is a place in the selection when there is one, and a frame row otherwise. With
  // selected {4, 7, 9}, position 1 reads row 7. The row is checked against the frame in both
  // cases, because the selection's contents are not checked at construction.
  CellRef key_cell(std::uint64_t position, std::uint64_t key) const override {
    std::uint64_t row = position;
    if (use_selection_) {
      QUELT_CHECK_LT(position, selected_.size(), "a grouped position lies in the selection");
      row = selected_[position];
    }
    QUELT_CHECK_LT(row, frame_.row_count(), "a grouped row lies in the frame");
    return read_column_cell(frame_.columns[columns_[key]], row);
  }

 private:
  const Frame& frame_;
  std::span<const std::uint64_t> columns_;
  std::span<const std::uint64_t> selected_;
  // A flag rather than a test for an empty span, so that a selection of no rows refuses every
  // position instead of falling back to frame rows.
  bool use_selection_;
};

}  // namespace

// The groups' member lists, in position order within each group, from the
// group number of every position.
RowGroups groups_from_assignment(std::span<const std::uint64_t> group_of,
                                 std::uint64_t group_count) {
  RowGroups groups;
  groups.offsets.assign(group_count + 1, 0);
  // Counted one slot to the right, so that the running sum leaves each group's start at its own
  // index and the total at the end.
  for (std::uint64_t group : group_of) ++groups.offsets[group + 1];
  for (std::uint64_t group = 0; group < group_count; ++group) {
    groups.offsets[group + 1] += groups.offsets[group];
  }
  reserve_offered(groups.members, group_of.size());
  groups.members.resize(group_of.size());
  // The write cursors are a copy because the offsets must keep the starts. The last offset is the
  // total, not a start, and is left out; it exists even with zero groups.
  LargeVector<std::uint64_t> next(groups.offsets.begin(), groups.offsets.end() - 1);
  // Walking the positions upwards is what keeps each group's members in ascending order.
  for (std::uint64_t position = 0; position < group_of.size(); ++position) {
    groups.members[next[group_of[position]]++] = position;
  }
  return groups;
}

std::expected<RowGroups, CapacityFailure> groups_of_assignment(const GroupAssignment& assignment) {
  try {
    return groups_from_assignment(assignment.group_of, assignment.group_count);
  } catch (const std::bad_alloc&) {
    // The failure carries the number of positions that were to be grouped.
    return std::unexpected(CapacityFailure{assignment.group_of.size()});
  }
}

// The result is a view into the grouping's members, valid only while they stay in place. A group
// whose two offsets are equal gives an empty view.
std::span<const std::uint64_t> row_group_members(const RowGroups& groups, std::uint64_t group) {
  // Emptiness is tested first, since the size minus one would wrap around on an empty offsets
  // list.
  QUELT_CHECK(!groups.offsets.empty() && group < groups.offsets.size() - 1,
              "a group number lies among the groups");
  const std::uint64_t begin = groups.offsets[group];
  const std::uint64_t end = groups.offsets[group + 1];
  QUELT_CHECK(begin <= end && end <= groups.members.size(), "a grouping's offsets are ordered");
  return std::span<const std::uint64_t>(groups.members).subspan(begin, end - begin);
}

std::vector<std::vector<std::uint64_t>> drop_row_groups(RowGroups&& groups) {
  // Taking ownership locally empties the caller's grouping and frees the flat storage on return;
  // until then it exists beside the copied lists.
  RowGroups owned = std::move(groups);
  std::vector<std::vector<std::uint64_t>> lists;
  if (owned.offsets.size() > 1) lists.reserve(owned.offsets.size() - 1);
  // Adding one to the group, rather than subtracting from the size, makes a grouping without
  // offsets run zero times.
  for (std::uint64_t group = 0; group + 1 < owned.offsets.size(); ++group) {
    const std::span<const std::uint64_t> members = row_group_members(owned, group);
    lists.emplace_back(members.begin(), members.end());
  }
  return lists;
}

std::expected<RowGroups, ExecutionError> group_rows_by_key(std::uint64_t rows,
                                                           std::span<const std::uint64_t> columns,
                                                           const Frame& frame, HashSeed seed) {
  const FrameColumnsReader reader(frame, columns, {}, false);
  return group_positions_by_key(rows, columns.size(), reader, seed);
}

std::expected<bool, ExecutionError> frame_rows_have_distinct_keys(
    std::uint64_t rows, std::span<const std::uint64_t> columns, const Frame& frame, HashSeed seed) {
  const FrameColumnsReader reader(frame, columns, {}, false);
  return positions_have_distinct_keys(rows, columns.size(), reader, seed);
}

// Only the selected rows are compared with each other; a row outside the selection with the same
// key does not count.
std::expected<bool, ExecutionError> selected_rows_have_distinct_keys(
    std::span<const std::uint64_t> selected, std::span<const std::uint64_t> columns,
    const Frame& frame, HashSeed seed) {
  const FrameColumnsReader reader(frame, columns, selected, true);
  return positions_have_distinct_keys(selected.size(), columns.size(), reader, seed);
}

std::expected<RowGroups, ExecutionError> group_selected_rows_by_key(
    std::span<const std::uint64_t> selected, std::span<const std::uint64_t> columns,
    const Frame& frame, HashSeed seed) {
  const FrameColumnsReader reader(frame, columns, selected, true);
  return group_positions_by_key(selected.size(), columns.size(), reader, seed);
}

}  // namespace quelt
