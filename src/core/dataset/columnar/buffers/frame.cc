/*
 * Keeps a table under construction as parallel parts (columns, completion bitmaps and row
 * bookkeeping) and changes them together so that their lengths agree. The row count is read from
 * the bookkeeping, which appends, cuts and filters update last, once the other parts have changed.
 * A builder starts in new_frame_builder, gains rows through the append functions, has cells filled
 * and marked completed by the write and store functions, and ends in take_frame_rows, which hands
 * out the columns. Cuts, filters, assignments and moves renew a version number drawn from one
 * process-wide counter; appends and cell writes leave it alone.
 */
#include "core/dataset/columnar/buffers/frame.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/dataset/columnar/buffers/column_buffer_internal.h"
#include "core/dataset/columnar/buffers/column_gather.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {

namespace {

// The first number handed out is 1. Relaxed order is enough because only the uniqueness of the
// number matters, and the atomic increment gives that across threads; no other memory is published
// through it.
std::uint64_t next_rows_version() {
  static std::atomic<std::uint64_t> versions{0};
  return versions.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

Frame::Frame() : rows_version_(next_rows_version()) {}

// The copy holds equal rows but takes its own version, since the two frames can change separately
// from here on and one number must not stand for both.
Frame::Frame(const Frame& other)
    : columns(other.columns),
      completed(other.completed),
      bookkeeping_(other.bookkeeping_),
      rows_version_(next_rows_version()) {}

Frame::Frame(Frame&& other) noexcept
    : columns(std::move(other.columns)),
      completed(std::move(other.completed)),
      bookkeeping_(std::move(other.bookkeeping_)),
      rows_version_(next_rows_version()) {
  // The source has lost its rows, so anything worked out under its old version must stop matching.
  other.rows_version_ = next_rows_version();
}

Frame& Frame::operator=(const Frame& other) {
  // Self-assignment changes no row, so the version stays and results keyed to it remain usable.
  if (this == &other) return *this;
  columns = other.columns;
  completed = other.completed;
  bookkeeping_ = other.bookkeeping_;
  rows_version_ = next_rows_version();
  return *this;
}

Frame& Frame::operator=(Frame&& other) noexcept {
  if (this == &other) return *this;
  columns = std::move(other.columns);
  completed = std::move(other.completed);
  bookkeeping_ = std::move(other.bookkeeping_);
  // Both frames change content here, so both need a new number: the target has new rows and the
  // source has given its own away.
  rows_version_ = next_rows_version();
  other.rows_version_ = next_rows_version();
  return *this;
}

Frame::~Frame() = default;

namespace {

// Vector indexing does no bounds check, so this runs before a caller's column number is used as an
// index.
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

// An empty list is the identity of a frame without rows. The size is compared first, so a shorter
// or longer list costs no scan, and the scan ends at the first row out of place.
bool is_identity(std::span<const std::uint64_t> rows, std::uint64_t count) {
  if (rows.size() != count) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (rows[i] != i) return false;
  }
  return true;
}

}  // namespace

Frame new_frame_builder(std::uint64_t columns) {
  Frame frame;
  // Columns and bitmaps get the same length because column c and bitmap c are used as a pair
  // throughout.
  frame.columns.resize(columns);
  frame.completed.resize(columns);
  return frame;
}

std::expected<void, CapacityFailure> reserve_frame_rows(Frame& frame, std::uint64_t rows,
                                                        std::uint64_t entries) {
  for (ColumnBuffer& column : frame.columns) {
    QUELT_RETURN_IF_ERROR(reserve_column_rows(column, rows));
  }
  std::uint64_t total_rows = 0;
  std::uint64_t total_entries = 0;
  // A total of UINT64_MAX is refused although it does not overflow: listed source rows need one
  // offset more than there are rows, and that sum would wrap to 0.
  if (__builtin_add_overflow(frame.row_count(), rows, &total_rows) ||
      __builtin_add_overflow(frame.bookkeeping_.source_entries(), entries, &total_entries) ||
      total_rows == UINT64_MAX) {
    return std::unexpected(CapacityFailure{rows});
  }
  // Growing the bitmaps and the bookkeeping reports lack of room by throwing; both exceptions
  // become the same failure value that the column step returns, naming the additional rows asked
  // for.
  try {
    for (BitList& bits : frame.completed) bits.reserve_more(rows);
    frame.bookkeeping_.reserve(total_rows, total_entries);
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
  // Taken before anything is appended, so it is both the length each column must have now and the
  // index of the new row.
  const std::uint64_t row = frame.row_count();
  // A column that grew past the frame's rows is a caller's bug; padding or
  // cutting it would hide the bug and lose cells.
  for (ColumnBuffer& column : frame.columns) {
    QUELT_CHECK_EQ(column.rows(), row, "a frame column has the frame's rows");
    append_missing_rows(column, 1);
  }
  for (BitList& bits : frame.completed) bits.push(false);
  frame.bookkeeping_.append(template_id, RowOrigin{origin_kind, origin_value}, source_rows);
  return row;
}

void append_builder_rows(Frame& frame, std::uint32_t template_id,
                         std::span<const RowOrigin> origins,
                         std::span<const std::uint64_t> source_rows) {
  // With no origins the source list must be empty too, and no rows are added.
  const std::uint64_t count = origins.size();
  QUELT_CHECK(source_rows.empty() || source_rows.size() == count,
              "one source row per appended row, or none");
  check_frame_columns_sized(frame);
  for (ColumnBuffer& column : frame.columns) append_missing_rows(column, count);
  for (BitList& bits : frame.completed) bits.push_run(count, false);
  frame.bookkeeping_.append_rows(template_id, origins, source_rows);
}

void append_frame_rows(Frame& frame, const Frame& other, std::uint64_t start, std::uint64_t end,
                       std::uint64_t offset) {
  // An empty or reversed range returns before the checks, so it is accepted even when both
  // arguments are the same frame.
  if (end <= start) return;
  // Appending a frame to itself would read from storage that is growing at the same time.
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
  // The offset moves source rows into the target's numbering: source row 3 with offset 100 is
  // recorded as 103.
  frame.bookkeeping_.append_range(other.bookkeeping_, start, end, offset);
}

CellRef read_builder_cell(const Frame& frame, std::uint64_t row, std::uint64_t column) {
  check_frame_column(frame, column);
  return read_column_cell(frame.columns[column], row);
}

OwnedCell read_builder_owned_cell(const Frame& frame, std::uint64_t row, std::uint64_t column) {
  check_frame_column(frame, column);
  return read_owned_cell(frame.columns[column], row);
}

std::expected<CellRef, OutOfBounds> read_checked_cell(const Frame& frame, std::uint64_t row,
                                                      std::uint64_t column) {
  // Unlike the other readers, this one reports a bad position as a value. The error carries both
  // coordinates, whichever of them is out of range.
  if (row >= frame.row_count() || column >= frame.columns.size()) {
    return std::unexpected(OutOfBounds{row, column});
  }
  return read_column_cell(frame.columns[column], row);
}

void write_frame_cell(Frame& frame, std::uint64_t row, std::uint64_t column, const CellRef& cell) {
  check_frame_column(frame, column);
  write_column_cell(frame.columns[column], row, cell);
  // The bit is set whatever the cell holds, so writing a missing cell also completes it.
  frame.completed[column].set(row, true);
}

void write_frame_owned_cell(Frame& frame, std::uint64_t row, std::uint64_t column, OwnedCell cell) {
  check_frame_column(frame, column);
  write_owned_cell(frame.columns[column], row, std::move(cell));
  frame.completed[column].set(row, true);
}

void clear_cell_validity(Frame& frame, std::uint64_t row, std::uint64_t column) {
  check_frame_column(frame, column);
  write_column_cell(frame.columns[column], row, Missing{});
  // Undoes the completion as well as the value, so append_incomplete_rows lists the row again.
  frame.completed[column].set(row, false);
}

namespace {

// Stores the cells of a buffer into the rows of a column of the same typed
// variant straight from storage to storage, as writing them cell by cell
// does: a missing cell clears the row's validity and leaves its value, a
// present one sets both (a text appended to the column's bytes in list
// order). False, with nothing written, for other variants.
bool store_typed_rows(ColumnBuffer& column, std::span<const std::uint64_t> rows,
                      const ColumnBuffer& buffer) {
  if (column.variant() != buffer.variant()) return false;
  return column_internal::with_typed_storage(column, [&](auto& data) -> bool {
    using S = std::decay_t<decltype(data)>;
    const S& from = *buffer.get_if<S>();
    const std::uint64_t* present = from.validity.words().data();
    std::uint64_t* valid = data.validity.mutable_words().data();
    const std::uint64_t size = data.validity.size();
    for (std::uint64_t i = 0; i < rows.size(); ++i) {
      const std::uint64_t row = rows[i];
      // The validity words are written through a raw pointer below, so the row has to be checked
      // before its word is touched.
      QUELT_CHECK_LT(row, size, "a buffer row below the row count");
      // Row 70, for example, is bit 6 of word 1.
      const std::uint64_t mask = std::uint64_t{1} << (row % 64);
      if (!word_bit(present, i)) {
        valid[row / 64] &= ~mask;
        continue;
      }
      if constexpr (std::is_same_v<S, column_storage::Text>) {
        const column_storage::TextRange range = from.offsets[i];
        // The start is read before the append so that the range covers just the new bytes: with 10
        // bytes held, a text of 3 gets the range 10 to 13. The bytes of an overwritten text stay
        // in the buffer.
        const std::uint64_t start = data.bytes.size();
        data.bytes.append(
            std::string_view(from.bytes).substr(range.start, range.end - range.start));
        data.offsets.set(row, column_storage::TextRange{start, data.bytes.size()});
      } else if constexpr (std::is_same_v<S, column_storage::BoolValues>) {
        // Any nonzero source value is stored as 1.
        data.values[row] = from.values[i] != 0 ? 1 : 0;
      } else {
        data.values[row] = from.values[i];
      }
      valid[row / 64] |= mask;
    }
    return true;
  });
}

}  // namespace

// Cells are stored in list order, so when a row is listed twice the later cell wins. Rows that are
// not listed keep their cells and completion bits.
void store_column_rows(Frame& frame, std::span<const std::uint64_t> rows, std::uint64_t column,
                       ColumnBuffer buffer) {
  check_frame_column(frame, column);
  QUELT_CHECK_EQ(buffer.rows(), rows.size(), "one stored cell per listed row");
  const std::uint64_t row_count = frame.row_count();
  // The buffer was checked to have one cell per listed row, so under the identity it has exactly
  // the frame's rows and can take the column's place without copying cells. The column then has
  // the buffer's variant.
  if (is_identity(rows, row_count) && frame.completed[column].count() == 0) {
    frame.columns[column] = std::move(buffer);
    frame.completed[column] = new_bit_list(row_count, true);
    return;
  }
  // A false result has written nothing, so the loop further down can still store every cell from
  // the start.
  if (store_typed_rows(frame.columns[column], rows, buffer)) {
    BitList& completed = frame.completed[column];
    // Completion is set for each listed row, including those whose stored cell is missing.
    for (const std::uint64_t row : rows) {
      check_frame_row(frame, row);
      completed.set(row, true);
    }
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
                            LargeVector<std::uint64_t>& rows) {
  check_frame_column(frame, column);
  const std::uint64_t count = frame.row_count();
  const BitList& completed = frame.completed[column];
  // The scan reads the first count bits, so the bitmap must be at least that long.
  QUELT_CHECK_LE(count, completed.size(), "a column's completion bits cover the frame's rows");
  append_clear_positions(completed, count, rows);
}

bool row_has_template(const Frame& frame, std::uint64_t row) {
  return frame.bookkeeping().template_at(row) != kNoRowTemplate;
}

std::uint32_t row_template_id(const Frame& frame, std::uint64_t row) {
  return frame.bookkeeping().template_at(row);
}

RowOrigin row_origin(const Frame& frame, std::uint64_t row) {
  return frame.bookkeeping().origin_at(row);
}

void row_origins(const Frame& frame, std::span<const std::uint64_t> rows,
                 std::span<RowOrigin> out) {
  frame.bookkeeping().origins_of(rows, out);
}

// The result may view the frame's own list of source rows, so read it before the frame is changed.
RowSourceRows row_source_rows(const Frame& frame, std::uint64_t row) {
  return frame.bookkeeping().sources_at(row);
}

void truncate_frame_rows(Frame& frame, std::uint64_t n) {
  if (n >= frame.row_count()) return;
  // Rows appended after the cut reuse the numbers of the removed ones: after cutting 10 rows to 6,
  // the next append is row 6 again with other cells. A call that cuts nothing returns above and
  // keeps the version.
  frame.rows_version_ = next_rows_version();
  for (ColumnBuffer& column : frame.columns) truncate_column(column, n);
  for (BitList& bits : frame.completed) bits.truncate(n);
  frame.bookkeeping_.truncate(n);
}

void retain_marked_rows(Frame& frame, std::uint64_t first, std::span<const std::uint8_t> mask) {
  const std::uint64_t rows = frame.row_count();
  QUELT_CHECK_LE(first, rows, "the first filtered row within the frame");
  QUELT_CHECK_LE(rows - first, mask.size(), "the mask covers every row from the first");
  std::vector<std::uint64_t> kept;
  kept.reserve(rows - first);
  for (std::uint64_t row = first; row < rows; ++row) {
    // The list holds frame row numbers, not mask positions: with first 4 and mask 1, 0, 0, 1 over
    // 8 rows it is 4 and 7, and old row 7 ends up as row 5.
    if (mask[row - first] != 0) kept.push_back(row);
  }
  // Nothing is removed, so no row moves and the version stays valid.
  if (kept.size() == rows - first) return;
  frame.rows_version_ = next_rows_version();
  check_frame_columns_sized(frame);
  for (ColumnBuffer& column : frame.columns) retain_column_rows(column, first, kept);
  for (BitList& bits : frame.completed) {
    // The completion bits move like validity bits.
    BitList gathered = gather_bits(bits, kept);
    // The kept bits were copied out beforehand, because this cut drops the positions they were
    // read from.
    bits.truncate(first);
    bits.append_range(gathered, 0, gathered.size());
  }
  // The list is given away here, so this step has to follow the columns and bitmaps that read it.
  frame.bookkeeping_.retain(first, std::move(kept));
}

// Cell writes, cell_completed and append_incomplete_rows index the bitmaps and so must come before
// this call; take_frame_rows still works after it.
void release_row_bookkeeping(Frame& frame) {
  // Swapping with an empty vector frees the storage, whereas clear would keep its capacity.
  std::vector<BitList>().swap(frame.completed);
  frame.bookkeeping_.release_row_lists();
}

std::vector<ColumnBuffer> take_frame_rows(Frame&& frame, std::span<const std::uint64_t> selection) {
  Frame taken = std::move(frame);
  // Read before the bookkeeping is cleared, since the count would be 0 afterwards.
  const std::uint64_t rows = taken.row_count();
  check_frame_columns_sized(taken);
  const bool identity = is_identity(selection, rows);
  // The bookkeeping goes before the columns are gathered.
  std::vector<BitList>().swap(taken.completed);
  taken.bookkeeping_.clear();
  // A member is not moved implicitly on return, so without the explicit move the columns would be
  // copied.
  if (identity) return std::move(taken.columns);
  // The whole selection is checked before the first column is gathered, because gathering
  // overwrites the columns in place.
  for (std::uint64_t row : selection)
    QUELT_CHECK_LT(row, rows, "a selected row below the row count");
  gather_columns_in_place(taken.columns, selection);
  return std::move(taken.columns);
}

}  // namespace quelt
