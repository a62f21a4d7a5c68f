// The rows of a frame view, or the related rows of a relation, split into
// groups that share the values of some key columns, after the key list and
// the geometry pass the fixed table limits. Groups come in the order of their first row and hold their
// rows in ascending order; 1 and 1.0 fall into different groups, 0.0 and
// -0.0 into one, and missing keys group together.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/limit_exceeded.h"

namespace quelt {

struct HashSeed;
struct RelationRows;
struct RowGroups;

namespace grouping_error {
struct EmptyKey {
  friend bool operator==(const EmptyKey&, const EmptyKey&) = default;
};
// A key column outside the view.
struct UnknownColumn {
  std::uint64_t key_position = 0;
  std::uint64_t column = 0;
  friend bool operator==(const UnknownColumn&, const UnknownColumn&) = default;
};
// A key column already listed at an earlier key position.
struct RepeatedColumn {
  std::uint64_t key_position = 0;
  std::uint64_t column = 0;
  friend bool operator==(const RepeatedColumn&, const RepeatedColumn&) = default;
};
// Room for the groups could not be reserved.
struct Capacity {
  friend bool operator==(const Capacity&, const Capacity&) = default;
};
// The stop poll ended the grouping.
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
// A key cell the view could not read.
struct CellRead {
  OutOfBounds read;
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  friend bool operator==(const CellRead&, const CellRead&) = default;
};
}  // namespace grouping_error

// LimitExceeded names "columns", "table_rows" or "table_cells".
using GroupingError =
    std::variant<grouping_error::EmptyKey, grouping_error::UnknownColumn,
                 grouping_error::RepeatedColumn, LimitExceeded, grouping_error::Capacity,
                 grouping_error::CellRead, grouping_error::Stopped>;

// Group g lists its rows in ascending order.
using RowGrouping = std::vector<std::vector<std::uint64_t>>;

// The view's rows grouped by the cells of `key_columns` (view columns, in
// key order). Checks, in order: a non-empty key list; each key column inside
// the view and not listed before; the view within 1,024 columns, 10,000,000
// rows and 640,000,000 cells. The result does not depend on `seed`.
std::expected<RowGrouping, GroupingError> group_frame_rows(const FrameView& view,
                                                           std::span<const std::uint64_t> key_columns,
                                                           HashSeed seed);

// The same checks and grouping, the groups left in their flat form.
std::expected<RowGroups, GroupingError> group_view_rows_by_key(
    const FrameView& view, std::span<const std::uint64_t> key_columns, HashSeed seed);

// A relation's related rows (row p of the relation is row `rows[p]` of its
// view) grouped by the cells of `key_columns` (view columns), with the same
// checks: the relation's geometry is the view's columns and its related
// rows. Groups list related-row positions; a cell read failure names the
// position.
std::expected<RowGrouping, GroupingError> group_relation_rows(
    const RelationRows& relation, std::span<const std::uint64_t> key_columns, HashSeed seed);

// The same, the groups left in their flat form.
std::expected<RowGroups, GroupingError> group_relation_rows_by_key(
    const RelationRows& relation, std::span<const std::uint64_t> key_columns, HashSeed seed);

// The total order of group keys: lexicographic over the entries, a shorter
// key first on a common prefix. Entries of different kinds order by kind
// (missing, str, int, float, bool, date, datetime), so an int never equals a
// float; texts order bytewise, floats by their bits after -0.0 is made 0.0.
std::strong_ordering compare_group_keys(std::span<const CellRef> left,
                                        std::span<const CellRef> right);

}  // namespace quelt
