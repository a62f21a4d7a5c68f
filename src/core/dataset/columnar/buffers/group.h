// Positions grouped by equal key cells.
//
// Groups are numbered in the order their key is first met and hold their
// members in ascending order; neither order depends on the hash seed or on
// the key values, since groups are never sorted by key. Equality is that of
// cells_equal_for_grouping: 1 and 1.0 fall in different groups, -0.0 and 0.0
// in the same one, and Missing groups with Missing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/large_blocks.h"

namespace quelt {

class ExecutionError;
struct Frame;

// Group g holds members[offsets[g], offsets[g + 1]); offsets has one entry
// more than there are groups, starting at 0 and ending at the position count.
struct RowGroups {
  std::vector<std::uint64_t> offsets;
  LargeVector<std::uint64_t> members;
  friend bool operator==(const RowGroups&, const RowGroups&) = default;
};

// Where a key's cells lie when they are rows of one column buffer: position
// p is row first + p, or row selection[p] when a selection is given.
struct KeyColumnRows {
  const ColumnBuffer* buffer = nullptr;
  std::uint64_t first = 0;
  std::span<const std::uint64_t> selection;
};

// Key cell `key` of position `position`; the grouping reads every cell it
// compares afresh rather than storing keys. A reader whose keys lie in
// column buffers says so, and the grouping then reads their typed values.
class KeyCellReader {
 public:
  virtual CellRef key_cell(std::uint64_t position, std::uint64_t key) const = 0;
  virtual std::optional<KeyColumnRows> key_column_rows(std::uint64_t /*key*/) const {
    return std::nullopt;
  }

 protected:
  ~KeyCellReader() = default;
};

// Positions 0 to count - 1, each with `key_count` key cells. Fails with
// Capacity when the working lists cannot be reserved, and with Stopped when
// the stop poll ends the grouping; the groupings below fail the same way.
std::expected<RowGroups, ExecutionError> group_positions_by_key(std::uint64_t count,
                                                                std::uint64_t key_count,
                                                                const KeyCellReader& reader,
                                                                HashSeed seed);

// The same grouping as each position's group number, numbered as in
// RowGroups, for callers that walk the positions in order and need no
// member lists.
struct GroupAssignment {
  LargeVector<std::uint64_t> group_of;
  std::uint64_t group_count = 0;
  friend bool operator==(const GroupAssignment&, const GroupAssignment&) = default;
};
std::expected<GroupAssignment, ExecutionError> assign_positions_by_key(std::uint64_t count,
                                                                       std::uint64_t key_count,
                                                                       const KeyCellReader& reader,
                                                                       HashSeed seed);

// Whether the keys of positions 0 to count - 1 are all distinct, found
// without grouping: true only when every position would be a group of its
// own; false when some keys are equal, when two keys share a hash, or when
// the keys are not all read from typed column buffers (the caller then
// groups).
std::expected<bool, ExecutionError> positions_have_distinct_keys(std::uint64_t count,
                                                                 std::uint64_t key_count,
                                                                 const KeyCellReader& reader,
                                                                 HashSeed seed);

// The member lists of an assignment. Fails only when they cannot be reserved.
std::expected<RowGroups, CapacityFailure> groups_of_assignment(const GroupAssignment& assignment);

// Frame rows 0 to rows - 1 keyed by the cells of the listed frame columns. A
// column or row outside the frame is a broken invariant.
std::expected<RowGroups, ExecutionError> group_rows_by_key(std::uint64_t rows,
                                                           std::span<const std::uint64_t> columns,
                                                           const Frame& frame, HashSeed seed);

// Whether frame rows 0 to rows - 1 hold distinct keys in the listed frame
// columns (see positions_have_distinct_keys); fails as group_rows_by_key.
std::expected<bool, ExecutionError> frame_rows_have_distinct_keys(
    std::uint64_t rows, std::span<const std::uint64_t> columns, const Frame& frame, HashSeed seed);

// Whether the listed frame rows hold distinct keys (see
// positions_have_distinct_keys); fails as group_rows_by_key.
std::expected<bool, ExecutionError> selected_rows_have_distinct_keys(
    std::span<const std::uint64_t> selected, std::span<const std::uint64_t> columns,
    const Frame& frame, HashSeed seed);

// The same over a list of frame rows; the members are indexes into the list.
std::expected<RowGroups, ExecutionError> group_selected_rows_by_key(
    std::span<const std::uint64_t> selected, std::span<const std::uint64_t> columns,
    const Frame& frame, HashSeed seed);

// The members of group g; g beyond the groups is a broken invariant.
std::span<const std::uint64_t> row_group_members(const RowGroups& groups, std::uint64_t group);

// One list of positions per group, in group order.
std::vector<std::vector<std::uint64_t>> drop_row_groups(RowGroups&& groups);

// Whether two texts are equal, compared in place for the short texts that
// keys mostly are: groupings compare neighbouring keys at every row.
bool same_key_text(std::string_view left, std::string_view right);

// The grouping with its hash function supplied, so that a test can make
// every key collide and see the chains resolve them.
using KeyBytesHash = std::uint64_t (*)(std::string_view bytes, HashSeed seed);
std::expected<RowGroups, ExecutionError> group_positions_with_hash(std::uint64_t count,
                                                                   std::uint64_t key_count,
                                                                   const KeyCellReader& reader,
                                                                   HashSeed seed,
                                                                   KeyBytesHash hash);

}  // namespace quelt
