// The table the engine builds while it executes a plan: one column buffer per
// output column, a completion bitmap per column recording which cells a step
// has completed, and per row its template, its origin and the source rows it
// was made from.
//
// After every operation but the cell writes, every column and every
// completion bitmap has exactly as many rows as the frame. Completion is
// independent of validity: a completed cell may be missing.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/dataset/columnar/bit_list.h"
#include "core/dataset/columnar/column_buffer.h"
#include "core/value/owned_cell.h"
#include "core/value/out_of_bounds.h"

namespace quelt {

// The template id of a row that has no template.
inline constexpr std::uint32_t kNoRowTemplate = 4294967295u;

// Where a frame row comes from: a driver row (the value its row number), a
// row of the frame's own building sequence (the value its number), or
// nothing. Absent stands for "no key" where origins key relation frames.
enum class RowOriginKind : std::uint8_t { None = 0, DriverRow = 1, BuiltRow = 2, Absent = 3 };
struct RowOrigin {
  RowOriginKind kind = RowOriginKind::None;
  std::uint64_t value = 0;
  friend bool operator==(const RowOrigin&, const RowOrigin&) = default;
};

struct Frame {
  std::vector<ColumnBuffer> columns;
  std::vector<BitList> completed;
  std::vector<std::uint32_t> template_ids;
  std::vector<RowOrigin> origins;
  // Row r's source rows are source_rows[source_offsets[r], source_offsets[r + 1]).
  std::vector<std::uint64_t> source_offsets;
  std::vector<std::uint64_t> source_rows;

  Frame();
  Frame(const Frame&);
  Frame(Frame&&) noexcept;
  Frame& operator=(const Frame&);
  Frame& operator=(Frame&&) noexcept;
  ~Frame();

  std::uint64_t row_count() const { return template_ids.size(); }
  std::uint64_t column_count() const { return columns.size(); }
};

// A frame of n empty AllMissing columns and no rows.
Frame new_frame_builder(std::uint64_t columns);
// Room for `rows` more rows and `entries` more source-row entries.
std::expected<void, CapacityFailure> reserve_frame_rows(Frame& frame, std::uint64_t rows,
                                                        std::uint64_t entries);
// A new row, missing in every column and completed nowhere; its index.
std::uint64_t append_builder_row(Frame& frame, std::uint32_t template_id, RowOriginKind origin_kind,
                                 std::uint64_t origin_value,
                                 std::span<const std::uint64_t> source_rows);
// origins.size() rows, as many calls of append_builder_row with the same
// template: row k takes origins[k] and, when `source_rows` is not empty (it
// then has one entry per row), the single source row source_rows[k]. Costs
// one resize per column instead of one per row and column.
void append_builder_rows(Frame& frame, std::uint32_t template_id,
                         std::span<const RowOrigin> origins,
                         std::span<const std::uint64_t> source_rows);
// Rows [start, end) of `other` appended, cells, completion bits, templates,
// origins and source rows (each increased by `offset`). Both frames have the
// same number of columns.
void append_frame_rows(Frame& frame, const Frame& other, std::uint64_t start, std::uint64_t end,
                       std::uint64_t offset);

CellRef read_builder_cell(const Frame& frame, std::uint64_t row, std::uint64_t column);
OwnedCell read_builder_owned_cell(const Frame& frame, std::uint64_t row, std::uint64_t column);

std::expected<CellRef, OutOfBounds> read_checked_cell(const Frame& frame, std::uint64_t row,
                                                      std::uint64_t column);

// The cell written and marked completed.
void write_frame_cell(Frame& frame, std::uint64_t row, std::uint64_t column, const CellRef& cell);
void write_frame_owned_cell(Frame& frame, std::uint64_t row, std::uint64_t column,
                            OwnedCell cell);
// The cell made missing and not completed.
void clear_cell_validity(Frame& frame, std::uint64_t row, std::uint64_t column);
// Cell i of `buffer` stored at rows[i] and completed. When the rows are the
// identity and no cell of the column is completed yet, the buffer replaces
// the column whole.
void store_column_rows(Frame& frame, std::span<const std::uint64_t> rows, std::uint64_t column,
                       ColumnBuffer buffer);

bool cell_completed(const Frame& frame, std::uint64_t row, std::uint64_t column);
// The rows whose cell in the column is not completed, appended to `rows` in
// row order.
void append_incomplete_rows(const Frame& frame, std::uint64_t column,
                            std::vector<std::uint64_t>& rows);
bool row_has_template(const Frame& frame, std::uint64_t row);
RowOrigin row_origin(const Frame& frame, std::uint64_t row);
std::span<const std::uint64_t> row_source_rows(const Frame& frame, std::uint64_t row);

// The frame cut to at most n rows.
void truncate_frame_rows(Frame& frame, std::uint64_t n);
// Rows from `first` on whose mask byte is 0 removed, in place; mask[k] is
// for row first + k and covers every row from `first` on.
void retain_marked_rows(Frame& frame, std::uint64_t first, std::span<const std::uint8_t> mask);
// The completion bits, origins and source rows let go; the columns and the
// row count stay, for readers of the columns alone (the output order).
void release_row_bookkeeping(Frame& frame);
// Ends the builder: the columns with the selected rows in selection order
// (repeats allowed); the identity selection hands the columns over as they
// are.
std::vector<ColumnBuffer> take_frame_rows(Frame&& frame, std::span<const std::uint64_t> selection);

}  // namespace quelt
