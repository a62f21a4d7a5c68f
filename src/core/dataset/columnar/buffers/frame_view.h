// Where the engine reads the rows of a source: a host table (a row source),
// a window of rows of a frame, or a frame extended by appended cells per row.
// A read never aborts on a bad position: it answers OutOfBounds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/field_descriptor.h"
#include "core/dataset/row_cut.h"
#include "core/value/out_of_bounds.h"
#include "core/value/owned_cell.h"

namespace quelt {

class ColumnBuffer;
class TableColumn;
struct Frame;
class RowSource;

// The decoded partition that holds a row of a source read partition by
// partition: rows [start, end) of the source are rows [skip, skip + end -
// start) of `rows`, which stays valid until the source is read again.
struct PartitionPiece {
  const RowSource* rows = nullptr;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t skip = 0;
};

// An input table offered by the host.
class RowSource {
 public:
  virtual ~RowSource();
  virtual std::span<const FieldDescriptor> fields() const = 0;
  virtual std::uint64_t row_count() const = 0;
  virtual std::expected<CellRef, OutOfBounds> read_cell(std::uint64_t row,
                                                        std::uint64_t column) const = 0;
  // The row ranges a source read partition by partition is decoded in; empty
  // for a source held whole. The table limits bind each partition alone.
  virtual std::span<const RowRange> scanned_partitions() const { return {}; }
  // Column `column` as a decoded table's typed column, its entries the
  // source's rows, for readers that take whole columns; none for a source
  // that holds no such table or a column past its fields.
  virtual const TableColumn* table_column(std::uint64_t /*column*/) const { return nullptr; }
  // The rows holding `row` as a piece of their own, for readers that take
  // whole columns piece by piece (through its `table_column`): a source held
  // whole is one piece; a source read partition by partition answers the
  // decoded partition. None for a row past the end or a partition that does
  // not decode (a cell read reports it).
  virtual std::optional<PartitionPiece> partition_at(std::uint64_t row) const {
    if (row >= row_count()) return std::nullopt;
    return PartitionPiece{this, 0, row_count(), 0};
  }
};

// Rows [first, first + count) of a source, read as rows 0 to count - 1.
class RowSlice final : public RowSource {
 public:
  RowSlice(const RowSource& whole, std::uint64_t first, std::uint64_t count)
      : whole_(&whole), first_(first), count_(count) {}
  std::span<const FieldDescriptor> fields() const override { return whole_->fields(); }
  std::uint64_t row_count() const override { return count_; }
  std::expected<CellRef, OutOfBounds> read_cell(std::uint64_t row,
                                                std::uint64_t column) const override {
    if (row >= count_) return std::unexpected(OutOfBounds{row, column});
    return whole_->read_cell(first_ + row, column);
  }
  std::optional<PartitionPiece> partition_at(std::uint64_t row) const override;

 private:
  const RowSource* whole_;
  std::uint64_t first_;
  std::uint64_t count_;
};

namespace frame_view {
struct Source {
  const RowSource* source = nullptr;
};
// Frame rows [first, first + rows), read as rows 0 to rows - 1.
struct Window {
  const Frame* frame = nullptr;
  std::uint64_t first = 0;
  std::uint64_t rows = 0;
  std::span<const FieldDescriptor> fields;
};
// The frame's columns, then `width` appended cells per row (row-major).
struct Extended {
  std::uint64_t width = 0;
  const Frame* frame = nullptr;
  std::span<const OwnedCell> appended;
  std::span<const FieldDescriptor> fields;
};
}  // namespace frame_view

struct FrameView : std::variant<frame_view::Source, frame_view::Window, frame_view::Extended> {
  using variant::variant;
  // A window of a frame without field descriptors.
  FrameView(const Frame* frame, std::uint64_t first, std::uint64_t rows)
      : variant(frame_view::Window{frame, first, rows, {}}) {}
};

std::expected<CellRef, OutOfBounds> read_frame_cell(const FrameView& view, std::uint64_t row,
                                                    std::uint64_t column);
// The view's row count.
std::uint64_t view_row_count(const FrameView& view);

// The fields the view shows, in column order.
std::span<const FieldDescriptor> frame_view_fields(const FrameView& view);

// The logical type of each listed column: its declared type, or Missing
// ("absent": any type) for a column beyond the view's descriptors. A declared
// type is never bool.
std::vector<ValueKind> column_logical_types(const FrameView& view,
                                            std::span<const std::uint64_t> columns);

// The logical type a key value's kind fits: a text fits str, a number int or
// float, a date date, a date-time date-time; every kind fits an absent type
// but Missing, which fits nothing, and Bool fits only an absent type.
bool value_kind_fits_logical_type(const CellRef& value, ValueKind logical);

// Each key value against the type at the same position, over the common
// prefix of the two lists.
bool value_kinds_match_logical_types(std::span<const std::pair<std::uint64_t, CellRef>> values,
                                     std::span<const ValueKind> logical);

}  // namespace quelt
