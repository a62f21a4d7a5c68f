// The table the engine builds while it executes a plan: one column buffer per
// output column, a completion bitmap per column recording which cells a step
// has completed, and per row its template, its origin and the source rows it
// was made from.
//
// After every operation but the cell writes, every column and every
// completion bitmap has exactly as many rows as the frame. Completion is
// independent of validity: a completed cell may be missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/large_blocks.h"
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

// The source rows of one frame row. A row whose source row is stored as
// part of a run holds that row by value, so the rows are read through this
// object while it lives (rows() refuses a temporary).
class RowSourceRows {
 public:
  RowSourceRows() = default;
  explicit RowSourceRows(std::span<const std::uint64_t> listed)
      : listed_(listed.data()), size_(listed.size()) {}
  static RowSourceRows single(std::uint64_t row) {
    RowSourceRows one;
    one.single_ = row;
    one.size_ = 1;
    return one;
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::uint64_t front() const { return listed_ != nullptr ? listed_[0] : single_; }
  std::uint64_t operator[](std::size_t index) const {
    return listed_ != nullptr ? listed_[index] : single_;
  }
  std::span<const std::uint64_t> rows() const& {
    return {listed_ != nullptr ? listed_ : &single_, size_};
  }
  std::span<const std::uint64_t> rows() const&& = delete;

 private:
  const std::uint64_t* listed_ = nullptr;
  std::uint64_t single_ = 0;
  std::size_t size_ = 0;
};

// Per-row values kept as runs: the rows of a run share its tag and count up
// from its base by its step (0 or 1).
class RowRuns {
 public:
  struct Run {
    std::uint64_t first_row = 0;
    std::uint64_t base = 0;
    std::uint32_t tag = 0;
    std::uint8_t step = 0;
  };
  struct Entry {
    std::uint32_t tag = 0;
    std::uint64_t value = 0;
  };
  // More runs than this and the field is better kept as a plain array.
  static constexpr std::size_t kMaxRuns = 64;

  RowRuns() = default;
  RowRuns(const RowRuns&) = default;
  RowRuns& operator=(const RowRuns&) = default;
  // A moved-from list is empty.
  RowRuns(RowRuns&& other) noexcept;
  RowRuns& operator=(RowRuns&& other) noexcept;

  std::uint64_t rows() const { return rows_; }
  std::span<const Run> runs() const { return runs_; }
  // The end of run `index`.
  std::uint64_t run_end(std::size_t index) const {
    return index + 1 < runs_.size() ? runs_[index + 1].first_row : rows_;
  }
  // `count` rows appended, taking value, value + step, ...; false, and
  // nothing appended, when they would need more than kMaxRuns runs.
  bool push(std::uint32_t tag, std::uint64_t value, std::uint8_t step, std::uint64_t count);
  // Row `row`; `hint` is the index of a run to try first, updated to row's
  // run, so that rows read in order find their run at once.
  Entry at(std::uint64_t row, std::size_t& hint) const;
  void truncate(std::uint64_t rows);
  void clear();

 private:
  std::vector<Run> runs_;
  std::uint64_t rows_ = 0;
};

// A frame's per-row template ids, origins and source-row lists. Each of the
// three is kept as runs while its rows keep to few runs (one template over a
// range, origins and single source rows that count up by one) and switches
// to a plain array on the first row that breaks them.
class RowBookkeeping {
 public:
  RowBookkeeping() = default;
  RowBookkeeping(const RowBookkeeping&) = default;
  RowBookkeeping& operator=(const RowBookkeeping&) = default;
  // A moved-from bookkeeping has no rows.
  RowBookkeeping(RowBookkeeping&& other) noexcept;
  RowBookkeeping& operator=(RowBookkeeping&& other) noexcept;

  std::uint64_t rows() const { return rows_; }
  // Whether templates, origins and source rows are all stored as runs, each
  // row reading its own entry.
  bool stored_as_runs() const {
    return !templates_listed_ && !origins_listed_ && !sources_listed_ && !mapped_;
  }
  // Whether the origins and source rows are kept (not let go).
  bool keeps_row_lists() const { return !released_; }

  std::uint32_t template_at(std::uint64_t row) const;
  // The end of the rows from `row` on that share its template.
  std::uint64_t template_run_end(std::uint64_t row) const;
  RowOrigin origin_at(std::uint64_t row) const;
  // out[i] = the origin of rows[i]; rows in order find their run at once.
  void origins_of(std::span<const std::uint64_t> rows, std::span<RowOrigin> out) const;
  RowSourceRows sources_at(std::uint64_t row) const;
  // Whether every row r has the one source row r.
  bool rows_are_own_sources() const;
  // The number of source-row entries of every row.
  std::uint64_t source_entries() const;
  // out[i] = the first source row of rows[i]; false as soon as one of them
  // is not below `limit`. Every listed row has a source row.
  bool first_sources_below(std::span<const std::uint64_t> rows, std::uint64_t limit,
                           std::span<std::uint64_t> out) const;

  // Throws std::bad_alloc or std::length_error when the room is not there.
  void reserve(std::uint64_t total_rows, std::uint64_t total_entries);
  void append(std::uint32_t template_id, RowOrigin origin, std::span<const std::uint64_t> sources);
  void append_rows(std::uint32_t template_id, std::span<const RowOrigin> origins,
                   std::span<const std::uint64_t> sources);
  void append_range(const RowBookkeeping& other, std::uint64_t start, std::uint64_t end,
                    std::uint64_t offset);
  void truncate(std::uint64_t rows);
  // Rows [0, first) and then the rows listed in `kept` (ascending, each at
  // least `first`).
  void retain(std::uint64_t first, std::vector<std::uint64_t> kept);
  // Origins and source rows let go; templates and the row count stay.
  void release_row_lists();
  void clear();

 private:
  void list_templates();
  void list_origins();
  void list_sources();
  void unmap();
  void append_sources(std::span<const std::uint64_t> sources);
  void append_range_templates(const RowBookkeeping& other, std::uint64_t start, std::uint64_t end);
  void append_range_origins(const RowBookkeeping& other, std::uint64_t start, std::uint64_t end);
  void append_range_sources(const RowBookkeeping& other, std::uint64_t start, std::uint64_t end,
                            std::uint64_t offset);
  void retain_templates(std::uint64_t first, std::span<const std::uint64_t> kept);
  void retain_origins(std::uint64_t first, std::span<const std::uint64_t> kept);
  void retain_sources(std::uint64_t first, std::span<const std::uint64_t> kept);

  std::uint64_t rows_ = 0;
  bool released_ = false;
  // Room asked for; a field that switches to an array reserves it.
  std::uint64_t reserved_rows_ = 0;
  std::uint64_t reserved_entries_ = 0;
  // Tag: the template id; base and step 0.
  RowRuns template_runs_;
  std::vector<std::uint32_t> template_ids_;
  bool templates_listed_ = false;
  // Tag: the origin kind; the value counts up.
  RowRuns origin_runs_;
  std::vector<RowOrigin> origins_;
  bool origins_listed_ = false;
  // Tag 1: one source row per row, counting up; tag 0: none.
  RowRuns source_runs_;
  // Row r's source rows are source_rows_[source_offsets_[r], source_offsets_[r + 1]).
  std::vector<std::uint64_t> source_offsets_;
  std::vector<std::uint64_t> source_rows_;
  bool sources_listed_ = false;
  // After a retain that scatters run-stored origins and source rows, row r
  // reads them at row row_map_[r] of their runs; the first other change
  // lists them.
  std::vector<std::uint64_t> row_map_;
  bool mapped_ = false;
};

struct Frame {
  std::vector<ColumnBuffer> columns;
  std::vector<BitList> completed;

  Frame();
  Frame(const Frame&);
  Frame(Frame&&) noexcept;
  Frame& operator=(const Frame&);
  Frame& operator=(Frame&&) noexcept;
  ~Frame();

  std::uint64_t row_count() const { return bookkeeping_.rows(); }
  std::uint64_t column_count() const { return columns.size(); }
  const RowBookkeeping& bookkeeping() const { return bookkeeping_; }
  // A number no other frame of the process holds, renewed whenever a row
  // already held may come to hold another row's cells (rows cut or
  // filtered, the frame assigned or moved from); appended rows keep it.
  // What was worked out from the rows of this frame holds while it does.
  std::uint64_t rows_version() const { return rows_version_; }

 private:
  friend std::expected<void, CapacityFailure> reserve_frame_rows(Frame&, std::uint64_t,
                                                                 std::uint64_t);
  friend std::uint64_t append_builder_row(Frame&, std::uint32_t, RowOriginKind, std::uint64_t,
                                          std::span<const std::uint64_t>);
  friend void append_builder_rows(Frame&, std::uint32_t, std::span<const RowOrigin>,
                                  std::span<const std::uint64_t>);
  friend void append_frame_rows(Frame&, const Frame&, std::uint64_t, std::uint64_t, std::uint64_t);
  friend void truncate_frame_rows(Frame&, std::uint64_t);
  friend void retain_marked_rows(Frame&, std::uint64_t, std::span<const std::uint8_t>);
  friend void release_row_bookkeeping(Frame&);
  friend std::vector<ColumnBuffer> take_frame_rows(Frame&&, std::span<const std::uint64_t>);

  RowBookkeeping bookkeeping_;
  std::uint64_t rows_version_;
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
                            LargeVector<std::uint64_t>& rows);
bool row_has_template(const Frame& frame, std::uint64_t row);
// The row's template id, kNoRowTemplate for none.
std::uint32_t row_template_id(const Frame& frame, std::uint64_t row);
RowOrigin row_origin(const Frame& frame, std::uint64_t row);
// out[i] = row_origin(frame, rows[i]).
void row_origins(const Frame& frame, std::span<const std::uint64_t> rows, std::span<RowOrigin> out);
RowSourceRows row_source_rows(const Frame& frame, std::uint64_t row);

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
// are. A stop asked of the thread's poll leaves some columns ungathered, for
// a caller that then drops them.
std::vector<ColumnBuffer> take_frame_rows(Frame&& frame, std::span<const std::uint64_t> selection);

}  // namespace quelt
