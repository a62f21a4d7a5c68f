/*
 * Checks a list of key columns, reads the key cells once and groups the rows whose keys match,
 * either over a view's own rows or over the rows a relation selects. Both sources are reduced to a
 * column count, a row count and a read function, which group_keyed_rows turns into groups or a
 * typed error. The RowGrouping variants run the same path and then pass the groups through
 * drop_row_groups. Separately, compare_group_keys gives two key tuples a total order.
 */
#include "core/dataset/columnar/grouping/table_grouping.h"

#include <bit>
#include <new>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/relations/relation_frames.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// The bound that key column numbers are checked against. An extended view adds its width to its
// frame's columns: 3 columns with width 2 give 5, so keys 0 to 4 pass.
std::uint64_t table_grouping_view_columns(const FrameView& view) {
  if (const auto* source = std::get_if<frame_view::Source>(&view)) {
    QUELT_CHECK(source->source != nullptr, "a source view has a row source");
    return source->source->fields().size();
  }
  if (const auto* window = std::get_if<frame_view::Window>(&view)) {
    QUELT_CHECK(window->frame != nullptr, "a frame view has a frame");
    return window->frame->column_count();
  }
  const auto& extended = std::get<frame_view::Extended>(view);
  QUELT_CHECK(extended.frame != nullptr, "a frame view has a frame");
  return extended.frame->column_count() + extended.width;
}

// Reads a key cell of a relation's related row `position` through the
// rows it selects.
std::expected<CellRef, OutOfBounds> read_related_row_cell(const RelationRows& relation,
                                                      std::uint64_t position,
                                                      std::uint64_t column) {
  // A position indexes the relation's selection, not the view: with rows {4, 9}, position 1 reads
  // view row 9.
  QUELT_CHECK_LT(position, relation.rows.size(), "a related row position is a row of the relation");
  return read_frame_cell(relation.view, relation.rows[position], column);
}

// Every key cell was read once before grouping, so a read here succeeds.
template <typename ReadCell>
class TableGroupingReader final : public KeyCellReader {
 public:
  // Keeps a reference and a span without copying, so the read function and the key list must
  // outlive the reader.
  TableGroupingReader(const ReadCell& read, std::span<const std::uint64_t> columns)
      : read_(read), columns_(columns) {}
  CellRef key_cell(std::uint64_t position, std::uint64_t key) const override {
    // The key is an index into the key list, not a column number: with columns {5, 2}, key 1 reads
    // column 2.
    auto cell = read_(position, columns_[key]);
    QUELT_CHECK(cell.has_value(), "a key cell read before grouping reads again");
    return *cell;
  }

 private:
  const ReadCell& read_;
  std::span<const std::uint64_t> columns_;
};

// The key list and the geometry checked, every key cell read once, then
// rows 0 to rows - 1 grouped by their key cells.
template <typename ReadCell>
std::expected<RowGroups, GroupingError> group_keyed_rows(std::uint64_t columns, std::uint64_t rows,
                                                         std::span<const std::uint64_t> key_columns,
                                                         const ReadCell& read, HashSeed seed) {
  if (key_columns.empty()) return std::unexpected(grouping_error::EmptyKey{});
  for (std::uint64_t position = 0; position < key_columns.size(); ++position) {
    const std::uint64_t column = key_columns[position];
    if (column >= columns) {
      return std::unexpected(grouping_error::UnknownColumn{position, column});
    }
    // Reports the later of two equal entries: {3, 1, 3} fails with position 2, column 3. The
    // pairwise scan is quadratic in the number of keys.
    for (std::uint64_t earlier = 0; earlier < position; ++earlier) {
      if (key_columns[earlier] == column) {
        return std::unexpected(grouping_error::RepeatedColumn{position, column});
      }
    }
  }
  // Comes before the read loop, so a table over budget is refused without reading a cell.
  if (auto exceeded = check_table_budgets(columns, rows)) return std::unexpected(*exceeded);
  // This pass is where a failed read can still be returned as an error, since key_cell can only
  // fail a check. Going row by row, it reports the lowest failing row and, within it, the earliest
  // failing key.
  for (std::uint64_t row = 0; row < rows; ++row) {
    for (std::uint64_t column : key_columns) {
      auto cell = read(row, column);
      if (!cell) return std::unexpected(grouping_error::CellRead{cell.error(), row, column});
    }
  }
  const TableGroupingReader<ReadCell> reader(read, key_columns);
  auto groups = group_positions_by_key(rows, key_columns.size(), reader, seed);
  // A stop is told apart first; whatever else fails in the grouping is reported as Capacity.
  if (!groups && groups.error().stopped()) return std::unexpected(grouping_error::Stopped{});
  if (!groups) return std::unexpected(grouping_error::Capacity{});
  return std::move(*groups);
}

std::expected<RowGrouping, GroupingError> dropped_groups(
    std::expected<RowGroups, GroupingError> groups) {
  if (!groups) return std::unexpected(std::move(groups).error());
  // An allocation failure during the conversion becomes the same Capacity error as one in
  // grouping; other exceptions pass through.
  try {
    return drop_row_groups(std::move(*groups));
  } catch (const std::bad_alloc&) {
    return std::unexpected(grouping_error::Capacity{});
  }
}

// Both zeros map to the bits of 0.0, so -0.0 and 0.0 compare equal. Other values keep their bits,
// so a NaN equals a NaN with the same bits.
std::uint64_t table_grouping_float_bits(double value) {
  return std::bit_cast<std::uint64_t>(value == 0.0 ? 0.0 : value);
}

// Cells of different kinds are ordered by their variant index alone, so Int 1 and Float 1.0 are
// never equal. Floats compare as unsigned bits, which is total but not numeric: -1.0 has the sign
// bit set and comes after 1.0.
std::strong_ordering compare_group_key_entries(const CellRef& left, const CellRef& right) {
  if (left.index() != right.index()) return left.index() <=> right.index();
  switch (cell_kind(left)) {
    case CellKind::Missing:
      return std::strong_ordering::equal;
    case CellKind::Str:
      return std::get<std::string_view>(left).compare(std::get<std::string_view>(right)) <=> 0;
    case CellKind::Int:
      return std::get<std::int64_t>(left) <=> std::get<std::int64_t>(right);
    case CellKind::Float:
      return table_grouping_float_bits(std::get<double>(left)) <=>
             table_grouping_float_bits(std::get<double>(right));
    case CellKind::Bool:
      return std::get<bool>(left) <=> std::get<bool>(right);
    case CellKind::Date:
      return std::get<CalendarDate>(left) <=> std::get<CalendarDate>(right);
    case CellKind::DateTime:
      return std::get<DateTime>(left) <=> std::get<DateTime>(right);
  }
  internal_error("a cell is one of seven kinds");
}

}  // namespace

std::expected<RowGroups, GroupingError> group_view_rows_by_key(
    const FrameView& view, std::span<const std::uint64_t> key_columns, HashSeed seed) {
  const auto read = [&](std::uint64_t row, std::uint64_t column) {
    return read_frame_cell(view, row, column);
  };
  return group_keyed_rows(table_grouping_view_columns(view), view_row_count(view), key_columns,
                          read, seed);
}

std::expected<RowGroups, GroupingError> group_relation_rows_by_key(
    const RelationRows& relation, std::span<const std::uint64_t> key_columns, HashSeed seed) {
  const auto read = [&](std::uint64_t position, std::uint64_t column) {
    return read_related_row_cell(relation, position, column);
  };
  // The row count is the size of the selection, not the view's row count, so the grouping runs
  // over positions and a view row selected twice counts as two.
  return group_keyed_rows(table_grouping_view_columns(relation.view), relation.rows.size(),
                          key_columns, read, seed);
}

std::expected<RowGrouping, GroupingError> group_frame_rows(const FrameView& view,
                                                           std::span<const std::uint64_t> key_columns,
                                                           HashSeed seed) {
  return dropped_groups(group_view_rows_by_key(view, key_columns, seed));
}

std::expected<RowGrouping, GroupingError> group_relation_rows(
    const RelationRows& relation, std::span<const std::uint64_t> key_columns, HashSeed seed) {
  return dropped_groups(group_relation_rows_by_key(relation, key_columns, seed));
}

// The first differing entry decides. If the shared entries all tie, the shorter key comes first,
// so {1} precedes {1, 2} and an empty key precedes every non-empty one.
std::strong_ordering compare_group_keys(std::span<const CellRef> left,
                                        std::span<const CellRef> right) {
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t index = 0; index < common; ++index) {
    const std::strong_ordering order = compare_group_key_entries(left[index], right[index]);
    if (order != 0) return order;
  }
  return left.size() <=> right.size();
}

}  // namespace quelt
