/*
 * Builds, edits and finally dismantles a frame held as parallel arrays: cells per column,
 * completion bits per column, and template, origin and source rows per row. The length of
 * template_ids is the row count, so an operation that changes the number of rows has to change
 * every other array by the same amount. Source rows lie end to end in one vector, and
 * source_offsets, one entry longer than the rows, marks where each row's list begins and ends. A
 * frame starts in new_frame_builder, grows through the append functions, has its cells filled and
 * its rows filtered, and ends in take_frame_rows, which gives up the columns and drops the rest.
 */
#include "core/dataset/columnar/frame.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/dataset/columnar/column_gather.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {

Frame::Frame() = default;
Frame::Frame(const Frame&) = default;
Frame::Frame(Frame&&) noexcept = default;
Frame& Frame::operator=(const Frame&) = default;
Frame& Frame::operator=(Frame&&) noexcept = default;
Frame::~Frame() = default;

namespace {

void check_frame_column(const Frame& frame, std::uint64_t column) {
  QUELT_CHECK_LT(column, frame.columns.size(), "a frame column below the column count");
}

void check_frame_row(const Frame& frame, std::uint64_t row) {
  QUELT_CHECK_LT(row, frame.row_count(), "a frame row below the row count");
}

// Every column and completion bitmap has the frame's rows.
void check_frame_columns_sized(const Frame& frame) {
  const std::uint64_t rows = frame.row_count();
  for (const ColumnBuffer& column : frame.columns) {
    QUELT_CHECK_EQ(column.rows(), rows, "a frame column has the frame's rows");
  }
  for (const BitList& bits : frame.completed) {
    QUELT_CHECK_EQ(bits.size(), rows, "a completion bitmap has the frame's rows");
  }
}

// True only for exactly 0, 1, ..., count - 1. With count 3, {0, 1} fails on length and {0, 2, 1}
// on order; an empty list is the identity of an empty frame.
bool is_identity(std::span<const std::uint64_t> rows, std::uint64_t count) {
  if (rows.size() != count) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (rows[i] != i) return false;
  }
  return true;
}

// Compacts in place, which needs `kept` ascending and not below `first`: then kept[k] is at least
// first + k, and no entry is overwritten before it is read. With first 2 and kept {3, 5}, entry 3
// moves to 2, entry 5 moves to 3, and the size becomes 4.
template <class T>
void retain_entries(std::vector<T>& values, std::uint64_t first,
                    std::span<const std::uint64_t> kept) {
  for (std::uint64_t k = 0; k < kept.size(); ++k) {
    if (kept[k] != first + k) values[first + k] = values[kept[k]];
  }
  values.resize(first + kept.size());
}

}  // namespace

Frame new_frame_builder(std::uint64_t columns) {
  Frame frame;
  frame.columns.resize(columns);
  frame.completed.resize(columns);
  // The leading 0 is the start of row 0's source list. A default-constructed Frame lacks it, so
  // rows are to be appended only to a frame that began here.
  frame.source_offsets.push_back(0);
  return frame;
}

// Changes capacity only, never the row count. A failure part way can leave some columns with room
// already reserved.
std::expected<void, CapacityFailure> reserve_frame_rows(Frame& frame, std::uint64_t rows,
                                                        std::uint64_t entries) {
  for (ColumnBuffer& column : frame.columns) {
    QUELT_RETURN_IF_ERROR(reserve_column_rows(column, rows));
  }
  std::uint64_t total_rows = 0;
  std::uint64_t total_entries = 0;
  // The total UINT64_MAX is refused as well, because source_offsets needs one entry more than the
  // rows and total_rows + 1 would wrap to 0.
  if (__builtin_add_overflow(frame.row_count(), rows, &total_rows) ||
      __builtin_add_overflow(frame.source_rows.size(), entries, &total_entries) ||
      total_rows == UINT64_MAX) {
    return std::unexpected(CapacityFailure{rows});
  }
  try {
    for (BitList& bits : frame.completed) bits.reserve_more(rows);
    frame.template_ids.reserve(total_rows);
    frame.origins.reserve(total_rows);
    frame.source_offsets.reserve(total_rows + 1);
    frame.source_rows.reserve(total_entries);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CapacityFailure{rows});
  } catch (const std::length_error&) {
    return std::unexpected(CapacityFailure{rows});
  }
  return {};
}

std::uint64_t append_builder_row(Frame& frame, std::uint32_t template_id, RowOriginKind origin_kind,
                                 std::uint64_t origin_value,
                                 std::span<const std::uint64_t> source_rows) {
  // Read before template_ids grows, since the count comes from that vector; it is both the new
  // row's index and the size every column must have now.
  const std::uint64_t row = frame.row_count();
  // A column that grew past the frame's rows is a caller's bug; padding or
  // cutting it would hide the bug and lose cells.
  for (ColumnBuffer& column : frame.columns) {
    QUELT_CHECK_EQ(column.rows(), row, "a frame column has the frame's rows");
    append_missing_rows(column, 1);
  }
  for (BitList& bits : frame.completed) bits.push(false);
  frame.template_ids.push_back(template_id);
  frame.origins.push_back(RowOrigin{origin_kind, origin_value});
  // `source_rows` must not view the frame's own source_rows, because a vector cannot insert a
  // range of itself.
  frame.source_rows.insert(frame.source_rows.end(), source_rows.begin(), source_rows.end());
  frame.source_offsets.push_back(frame.source_rows.size());
  return row;
}

void append_builder_rows(Frame& frame, std::uint32_t template_id,
                         std::span<const RowOrigin> origins,
                         std::span<const std::uint64_t> source_rows) {
  const std::uint64_t count = origins.size();
  QUELT_CHECK(source_rows.empty() || source_rows.size() == count,
              "one source row per appended row, or none");
  check_frame_columns_sized(frame);
  for (ColumnBuffer& column : frame.columns) append_missing_rows(column, count);
  for (BitList& bits : frame.completed) bits.push_run(count, false);
  frame.template_ids.resize(frame.template_ids.size() + count, template_id);
  frame.origins.insert(frame.origins.end(), origins.begin(), origins.end());
  std::uint64_t end = frame.source_rows.size();
  frame.source_rows.insert(frame.source_rows.end(), source_rows.begin(), source_rows.end());
  // Without source rows each new row gets an empty list by repeating the last offset. From an end
  // of 5, three rows add offsets 6, 7, 8 with sources and 5, 5, 5 without.
  const std::uint64_t step = source_rows.empty() ? 0 : 1;
  frame.source_offsets.reserve(frame.source_offsets.size() + count);
  for (std::uint64_t k = 0; k < count; ++k) {
    end += step;
    frame.source_offsets.push_back(end);
  }
}

void append_frame_rows(Frame& frame, const Frame& other, std::uint64_t start, std::uint64_t end,
                       std::uint64_t offset) {
  // An empty or reversed range does nothing, and returns before the frames are compared at all.
  if (end <= start) return;
  QUELT_CHECK(&frame != &other, "rows appended from another frame");
  QUELT_CHECK_EQ(frame.columns.size(), other.columns.size(),
                 "appended frames have the same columns");
  QUELT_CHECK_EQ(frame.completed.size(), other.completed.size(),
                 "appended frames have the same completion bitmaps");
  QUELT_CHECK_LE(end, other.row_count(), "appended rows within the other frame");
  check_frame_columns_sized(frame);
  for (std::uint64_t c = 0; c < frame.columns.size(); ++c) {
    append_column_rows(frame.columns[c], other.columns[c], start, end);
    frame.completed[c].append_range(other.completed[c], start, end);
  }
  const auto first = static_cast<std::ptrdiff_t>(start);
  const auto last = static_cast<std::ptrdiff_t>(end);
  frame.template_ids.insert(frame.template_ids.end(), other.template_ids.begin() + first,
                            other.template_ids.begin() + last);
  frame.origins.insert(frame.origins.end(), other.origins.begin() + first,
                       other.origins.begin() + last);
  const std::uint64_t entries_start = other.source_offsets[start];
  const std::uint64_t entries_end = other.source_offsets[end];
  const std::uint64_t base = frame.source_rows.size();
  const std::uint64_t* const rows_in = other.source_rows.data() + entries_start;
  const std::uint64_t entry_count = entries_end - entries_start;
  // Checking the largest entry once covers every addition in the copy loop. An empty range is
  // skipped because max_element would return a pointer to no entry.
  if (offset != 0 && entry_count != 0) {
    const std::uint64_t highest = *std::max_element(rows_in, rows_in + entry_count);
    QUELT_CHECK_LE(offset, UINT64_MAX - highest, "a shifted source row fits 64 bits");
  }
  // Sized first and then written through plain pointers, so the copies below
  // are straight loops the compiler can vectorise.
  frame.source_rows.resize(base + entry_count);
  std::uint64_t* const rows_out = frame.source_rows.data() + base;
  for (std::uint64_t i = 0; i < entry_count; ++i) rows_out[i] = rows_in[i] + offset;
  // Only the end offset of each copied row is added, since the frame's last offset already is the
  // start of the first one. If the frame has 4 source entries and the copied rows have the bounds
  // 10, 12, 15, the shift is 4 - 10 modulo 2^64 and the new offsets are 6 and 9.
  const std::uint64_t offsets_base = frame.source_offsets.size();
  frame.source_offsets.resize(offsets_base + (end - start));
  const std::uint64_t* const offsets_in = other.source_offsets.data() + start + 1;
  std::uint64_t* const offsets_out = frame.source_offsets.data() + offsets_base;
  const std::uint64_t shift = base - entries_start;  // modular: every offset is at least entries_start
  for (std::uint64_t i = 0; i < end - start; ++i) offsets_out[i] = offsets_in[i] + shift;
}

CellRef read_builder_cell(const Frame& frame, std::uint64_t row, std::uint64_t column) {
  check_frame_column(frame, column);
  return read_column_cell(frame.columns[column], row);
}

OwnedCell read_builder_owned_cell(const Frame& frame, std::uint64_t row, std::uint64_t column) {
  check_frame_column(frame, column);
  return read_owned_cell(frame.columns[column], row);
}

// Reports a bad row or column to the caller as a value, where read_builder_cell treats a bad
// column as a broken invariant.
std::expected<CellRef, OutOfBounds> read_checked_cell(const Frame& frame, std::uint64_t row,
                                                      std::uint64_t column) {
  if (row >= frame.row_count() || column >= frame.columns.size()) {
    return std::unexpected(OutOfBounds{row, column});
  }
  return read_column_cell(frame.columns[column], row);
}

void write_frame_cell(Frame& frame, std::uint64_t row, std::uint64_t column, const CellRef& cell) {
  check_frame_column(frame, column);
  write_column_cell(frame.columns[column], row, cell);
  // Set whatever the cell holds, so a Missing written here counts as completed and
  // append_incomplete_rows no longer lists the row.
  frame.completed[column].set(row, true);
}

void write_frame_owned_cell(Frame& frame, std::uint64_t row, std::uint64_t column,
                            OwnedCell cell) {
  check_frame_column(frame, column);
  write_owned_cell(frame.columns[column], row, std::move(cell));
  frame.completed[column].set(row, true);
}

void clear_cell_validity(Frame& frame, std::uint64_t row, std::uint64_t column) {
  check_frame_column(frame, column);
  write_column_cell(frame.columns[column], row, Missing{});
  frame.completed[column].set(row, false);
}

// Rows need not be sorted or complete. With rows {0, 2}, buffer cells 0 and 1 go to frame rows 0
// and 2; if a row is listed twice, the later cell stays.
void store_column_rows(Frame& frame, std::span<const std::uint64_t> rows, std::uint64_t column,
                       ColumnBuffer buffer) {
  check_frame_column(frame, column);
  QUELT_CHECK_EQ(buffer.rows(), rows.size(), "one stored cell per listed row");
  const std::uint64_t row_count = frame.row_count();
  // Only a list naming every row in order may take this path, because the buffer's own positions
  // then become the frame's rows. One completed bit in the column is enough to go cell by cell
  // instead.
  if (is_identity(rows, row_count) && frame.completed[column].count() == 0) {
    frame.columns[column] = std::move(buffer);
    frame.completed[column] = new_bit_list(row_count, true);
    return;
  }
  for (std::uint64_t i = 0; i < rows.size(); ++i) {
    check_frame_row(frame, rows[i]);
    write_column_cell(frame.columns[column], rows[i], read_column_cell(buffer, i));
    frame.completed[column].set(rows[i], true);
  }
}

bool cell_completed(const Frame& frame, std::uint64_t row, std::uint64_t column) {
  check_frame_column(frame, column);
  return frame.completed[column].get(row);
}

void append_incomplete_rows(const Frame& frame, std::uint64_t column,
                            std::vector<std::uint64_t>& rows) {
  check_frame_column(frame, column);
  const std::uint64_t count = frame.row_count();
  const BitList& completed = frame.completed[column];
  QUELT_CHECK_LE(count, completed.size(), "a column's completion bits cover the frame's rows");
  append_clear_positions(completed, count, rows);
}

bool row_has_template(const Frame& frame, std::uint64_t row) {
  check_frame_row(frame, row);
  return frame.template_ids[row] != kNoRowTemplate;
}

RowOrigin row_origin(const Frame& frame, std::uint64_t row) {
  check_frame_row(frame, row);
  return frame.origins[row];
}

// The span borrows from the frame, so appending, filtering or truncating rows can invalidate it.
// With offsets 0, 2, 5, row 1 has the entries 2 to 4.
std::span<const std::uint64_t> row_source_rows(const Frame& frame, std::uint64_t row) {
  check_frame_row(frame, row);
  const std::uint64_t start = frame.source_offsets[row];
  const std::uint64_t end = frame.source_offsets[row + 1];
  return std::span<const std::uint64_t>(frame.source_rows).subspan(start, end - start);
}

void truncate_frame_rows(Frame& frame, std::uint64_t n) {
  // Without this return the resizes below would lengthen the arrays when n exceeds the row count.
  if (n >= frame.row_count()) return;
  for (ColumnBuffer& column : frame.columns) truncate_column(column, n);
  for (BitList& bits : frame.completed) bits.truncate(n);
  frame.template_ids.resize(n);
  frame.origins.resize(n);
  frame.source_offsets.resize(n + 1);
  // Offset n is the end of the last remaining row, so it is the number of entries to keep: offsets
  // 0, 2, 5, 6 cut to two rows leave 0, 2, 5 and five source rows.
  frame.source_rows.resize(frame.source_offsets[n]);
}

void retain_marked_rows(Frame& frame, std::uint64_t first, std::span<const std::uint8_t> mask) {
  const std::uint64_t rows = frame.row_count();
  QUELT_CHECK_LE(first, rows, "the first filtered row within the frame");
  QUELT_CHECK_LE(rows - first, mask.size(), "the mask covers every row from the first");
  // Holds absolute row numbers, not mask positions, in ascending order; the in-place moves below
  // rely on that order.
  std::vector<std::uint64_t> kept;
  kept.reserve(rows - first);
  for (std::uint64_t row = first; row < rows; ++row) {
    if (mask[row - first] != 0) kept.push_back(row);
  }
  if (kept.size() == rows - first) return;
  check_frame_columns_sized(frame);
  for (ColumnBuffer& column : frame.columns) retain_column_rows(column, first, kept);
  for (BitList& bits : frame.completed) {
    // The completion bits move like validity bits.
    BitList gathered = gather_bits(bits, kept);
    bits.truncate(first);
    bits.append_range(gathered, 0, gathered.size());
  }
  retain_entries(frame.template_ids, first, kept);
  retain_entries(frame.origins, first, kept);
  // Source-row lists move down in place: a kept row's entries never start
  // before the position they move to.
  std::uint64_t write = frame.source_offsets[first];
  // Both bounds are read before the row's new end is stored. That store can reach the next kept
  // row's start only while no row has moved yet, and then it writes the value already there. With
  // first 0, offsets 0, 2, 3, 6 and mask 1, 0, 1, row 2's entries 3 to 5 move to 2 to 4 and the
  // offsets become 0, 2, 5.
  for (std::uint64_t k = 0; k < kept.size(); ++k) {
    const std::uint64_t start = frame.source_offsets[kept[k]];
    const std::uint64_t end = frame.source_offsets[kept[k] + 1];
    for (std::uint64_t i = start; i < end; ++i) frame.source_rows[write++] = frame.source_rows[i];
    frame.source_offsets[first + k + 1] = write;
  }
  frame.source_offsets.resize(first + kept.size() + 1);
  frame.source_rows.resize(write);
}

// Swapping with an empty vector gives the memory back, which clear() would not. template_ids stays
// because row_count() reads it. Afterwards the frame must not be appended to, filtered, truncated
// or asked for completion, origins or source rows.
void release_row_bookkeeping(Frame& frame) {
  std::vector<BitList>().swap(frame.completed);
  std::vector<RowOrigin>().swap(frame.origins);
  std::vector<std::uint64_t>().swap(frame.source_offsets);
  std::vector<std::uint64_t>().swap(frame.source_rows);
}

std::vector<ColumnBuffer> take_frame_rows(Frame&& frame, std::span<const std::uint64_t> selection) {
  Frame taken = std::move(frame);
  // Taken before template_ids is emptied below, after which row_count() would be 0 and the
  // selection check would reject every row.
  const std::uint64_t rows = taken.row_count();
  check_frame_columns_sized(taken);
  const bool identity = is_identity(selection, rows);
  // The bookkeeping goes before the columns are gathered.
  release_row_bookkeeping(taken);
  std::vector<std::uint32_t>().swap(taken.template_ids);
  // The explicit move is needed because a member of a local object is otherwise copied on return.
  if (identity) return std::move(taken.columns);
  // The whole selection is checked before any column is rearranged. A selection {2, 0, 2} of three
  // rows is valid and gives row 2 twice.
  for (std::uint64_t row : selection) QUELT_CHECK_LT(row, rows, "a selected row below the row count");
  gather_columns_in_place(taken.columns, selection);
  return std::move(taken.columns);
}

}  // namespace quelt
