/*
 * Resolves reads and field lookups on a FrameView by testing which of its three alternatives it
 * holds, and checks key values against the column types that result. Cell reads go to the row
 * source, to the frame at a shifted row, or to the frame and then a flat array of appended cells;
 * the result is a cell or OutOfBounds. Type checks start from the view's descriptors:
 * column_logical_types turns them into one kind per requested column, and
 * value_kinds_match_logical_types pairs those kinds with key values by position, so both lists
 * must keep the same column order.
 */
#include "core/dataset/columnar/buffers/frame_view.h"

#include <algorithm>

#include "core/dataset/columnar/buffers/frame.h"
#include "core/internal_error.h"

namespace quelt {

RowSource::~RowSource() = default;

std::optional<PartitionPiece> RowSlice::partition_at(std::uint64_t row) const {
  // A row past the slice may still exist in the whole source, so it has to be refused before the
  // shift.
  if (row >= count_) return std::nullopt;
  std::optional<PartitionPiece> piece = whole_->partition_at(first_ + row);
  if (!piece) return std::nullopt;
  // The piece's rows that lie in the slice, numbered as the slice's.
  const std::uint64_t start = std::max(piece->start, first_);
  // With first_ 100, count_ 50 and a piece covering [80, 120) with skip 5, slice row 10 asks for
  // source row 110. The overlap is [100, 120), returned as slice rows [0, 20) with skip 5 + 20 =
  // 25, so row 0 still lands on the right decoded row.
  const std::uint64_t end = std::min(piece->end, first_ + count_);
  return PartitionPiece{piece->rows, start - first_, end - first_, piece->skip + (start - piece->start)};
}

std::expected<CellRef, OutOfBounds> read_frame_cell(const FrameView& view, std::uint64_t row,
                                                    std::uint64_t column) {
  if (const auto* source = std::get_if<frame_view::Source>(&view)) {
    QUELT_CHECK(source->source != nullptr, "a source view has a row source");
    return source->source->read_cell(row, column);
  }
  if (const auto* window = std::get_if<frame_view::Window>(&view)) {
    QUELT_CHECK(window->frame != nullptr, "a frame view has a frame");
    // The row is tested against the window, not the frame: a frame row beyond the window must stay
    // hidden.
    if (row >= window->rows || column >= window->frame->column_count()) {
      return std::unexpected(OutOfBounds{row, column});
    }
    return read_checked_cell(*window->frame, window->first + row, column);
  }
  const auto& extended = std::get<frame_view::Extended>(view);
  QUELT_CHECK(extended.frame != nullptr, "a frame view has a frame");
  const Frame& frame = *extended.frame;
  if (row >= frame.row_count()) return std::unexpected(OutOfBounds{row, column});
  if (column < frame.column_count()) return read_checked_cell(frame, row, column);
  const std::uint64_t offset = column - frame.column_count();
  std::uint64_t cell = 0;
  // Without the offset test, a column past the width would read the next row's cells. With 3 frame
  // columns and width 2, row 4, column 4 gives offset 1 and cell 4 * 2 + 1 = 9. Overflow in either
  // step counts as out of bounds.
  if (offset >= extended.width || __builtin_mul_overflow(row, extended.width, &cell) ||
      __builtin_add_overflow(cell, offset, &cell) || cell >= extended.appended.size()) {
    return std::unexpected(OutOfBounds{row, column});
  }
  return borrow_cell(extended.appended[cell]);
}

std::uint64_t view_row_count(const FrameView& view) {
  if (const auto* source = std::get_if<frame_view::Source>(&view)) {
    return source->source->row_count();
  }
  if (const auto* window = std::get_if<frame_view::Window>(&view)) return window->rows;
  return std::get<frame_view::Extended>(view).frame->row_count();
}

std::span<const FieldDescriptor> frame_view_fields(const FrameView& view) {
  if (const auto* source = std::get_if<frame_view::Source>(&view)) {
    // A null source shows no fields, so column_logical_types then gives Missing for every column
    // asked.
    return source->source != nullptr ? source->source->fields()
                                     : std::span<const FieldDescriptor>{};
  }
  if (const auto* window = std::get_if<frame_view::Window>(&view)) return window->fields;
  return std::get<frame_view::Extended>(view).fields;
}

std::vector<ValueKind> column_logical_types(const FrameView& view,
                                            std::span<const std::uint64_t> columns) {
  const std::span<const FieldDescriptor> fields = frame_view_fields(view);
  std::vector<ValueKind> types;
  types.reserve(columns.size());
  for (std::uint64_t column : columns) {
    if (column >= fields.size()) {
      types.push_back(ValueKind::Missing);
      continue;
    }
    // Each case pushes exactly one kind, which keeps the result aligned with `columns`.
    switch (fields[column].type) {
      case ColumnType::Str:
        types.push_back(ValueKind::Str);
        break;
      case ColumnType::Int:
        types.push_back(ValueKind::Int);
        break;
      case ColumnType::Float:
        types.push_back(ValueKind::Float);
        break;
      case ColumnType::Date:
        types.push_back(ValueKind::Date);
        break;
      case ColumnType::DateTime:
        types.push_back(ValueKind::DateTime);
        break;
    }
  }
  return types;
}

bool value_kind_fits_logical_type(const CellRef& value, ValueKind logical) {
  switch (cell_kind(value)) {
    case CellKind::Missing:
      return false;
    case CellKind::Str:
      return logical == ValueKind::Str || logical == ValueKind::Missing;
    // Integers and floats fit each other's columns, so a fit does not mean that the kinds are
    // identical.
    case CellKind::Int:
    case CellKind::Float:
      return logical == ValueKind::Int || logical == ValueKind::Float ||
             logical == ValueKind::Missing;
    case CellKind::Bool:
      return logical == ValueKind::Missing;
    case CellKind::Date:
      return logical == ValueKind::Date || logical == ValueKind::Missing;
    case CellKind::DateTime:
      return logical == ValueKind::DateTime || logical == ValueKind::Missing;
  }
  return false;
}

bool value_kinds_match_logical_types(std::span<const std::pair<std::uint64_t, CellRef>> values,
                                     std::span<const ValueKind> logical) {
  // Entries beyond the shorter list are not judged: three values against two types test only the
  // first two, and an empty list matches.
  const std::size_t common = std::min(values.size(), logical.size());
  for (std::size_t position = 0; position < common; ++position) {
    if (!value_kind_fits_logical_type(values[position].second, logical[position])) return false;
  }
  return true;
}

}  // namespace quelt
