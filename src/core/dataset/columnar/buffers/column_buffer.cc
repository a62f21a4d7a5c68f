/*
 * Stores one column as a variant that follows the cells it receives: a bare row count while all
 * are missing, a typed list with a validity bitmap once a present cell arrives, and a list of
 * owned cells when a second kind turns up. Pushes and writes share that path: try the matching
 * typed store, and convert to Owned only when it refuses. In the typed variants the values or text
 * ranges and the validity bits must change length together. Borrowed cells can view the buffer's
 * own storage, so the order of copying and converting matters.
 */
#include "core/dataset/columnar/buffers/column_buffer.h"

#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/dataset/columnar/buffers/column_buffer_internal.h"
#include "core/internal_error.h"

namespace quelt {

// An added or removed alternative stops the build here; missing_storage below has one case for
// each of the eight.
static_assert(std::variant_size_v<ColumnBuffer::Storage> == 8);
static_assert(
    std::is_same_v<std::variant_alternative_t<6, ColumnBuffer::Storage>, column_storage::Text>);

namespace column_storage {

// Moves the ranges from the narrow list to the wide one; a second call does nothing. The room
// already reserved is carried over. The reserve comes first, so if it throws, the narrow list is
// still whole and in use.
void TextOffsets::widen() {
  if (wide_) return;
  wide_ranges_.reserve(narrow_ranges_.capacity());
  for (const NarrowRange range : narrow_ranges_) {
    wide_ranges_.push_back(TextRange{range.start, range.end});
  }
  narrow_ranges_ = {};
  wide_ = true;
}

void TextOffsets::reserve(std::uint64_t n) {
  if (wide_) {
    reserve_offered(wide_ranges_, n);
  } else {
    reserve_offered(narrow_ranges_, n);
  }
}

void TextOffsets::resize(std::uint64_t n, TextRange fill) {
  // The fill is written only when the list grows, so shrinking does not widen the list whatever
  // the fill is.
  if (!wide_ && !fits_narrow(fill) && n > size()) widen();
  reserve(n);
  if (wide_) {
    wide_ranges_.resize(n, fill);
  } else {
    narrow_ranges_.resize(n, narrow(fill));
  }
}

// Returns to the narrow form, the one way back after widen(); the resize widens again if the fill
// needs it. Both lists are cleared first so that resize sees size 0 and writes the fill to all n
// rows.
void TextOffsets::assign(std::uint64_t n, TextRange fill) {
  narrow_ranges_.clear();
  wide_ranges_.clear();
  wide_ = false;
  resize(n, fill);
}

std::uint64_t TextOffsets::capacity() const {
  return wide_ ? wide_ranges_.capacity() : narrow_ranges_.capacity();
}

// Compares range by range because equal lists may be held in different forms, one narrow and one
// wide.
bool operator==(const TextOffsets& left, const TextOffsets& right) {
  if (left.size() != right.size()) return false;
  for (std::uint64_t row = 0; row < left.size(); ++row) {
    if (left[row] != right[row]) return false;
  }
  return true;
}

}  // namespace column_storage

ColumnBuffer::ColumnBuffer() = default;
ColumnBuffer::ColumnBuffer(Storage storage) : storage_(std::move(storage)) {}
ColumnBuffer::ColumnBuffer(const ColumnBuffer&) = default;
ColumnBuffer::ColumnBuffer(ColumnBuffer&&) noexcept = default;
ColumnBuffer& ColumnBuffer::operator=(const ColumnBuffer&) = default;
ColumnBuffer& ColumnBuffer::operator=(ColumnBuffer&&) noexcept = default;
ColumnBuffer::~ColumnBuffer() = default;

// Typed variants are counted by their values or ranges, not by their validity bits, so code that
// appends to one must append to the other.
std::uint64_t ColumnBuffer::rows() const {
  return std::visit(
      [](const auto& data) -> std::uint64_t {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, column_storage::AllMissing>) {
          return data.rows;
        } else if constexpr (std::is_same_v<S, column_storage::Text>) {
          return data.offsets.size();
        } else if constexpr (std::is_same_v<S, column_storage::Owned>) {
          return data.cells.size();
        } else {
          return data.values.size();
        }
      },
      storage_);
}

CellKind typed_variant_cell_kind(BufferVariant variant) {
  switch (variant) {
    case BufferVariant::Int:
      return CellKind::Int;
    case BufferVariant::Float:
      return CellKind::Float;
    case BufferVariant::Bool:
      return CellKind::Bool;
    case BufferVariant::Date:
      return CellKind::Date;
    case BufferVariant::DateTime:
      return CellKind::DateTime;
    case BufferVariant::Text:
      return CellKind::Str;
    // These two have no single present kind, so they answer Missing; a caller must not read that
    // as a column whose cells are all missing.
    case BufferVariant::AllMissing:
    case BufferVariant::Owned:
      break;
  }
  return CellKind::Missing;
}

namespace column_internal {

// The reverse of typed_variant_cell_kind for present kinds. Callers deal with a Missing cell
// before they ask, so one arriving here is a broken invariant.
BufferVariant variant_for_kind(CellKind kind) {
  switch (kind) {
    case CellKind::Str:
      return BufferVariant::Text;
    case CellKind::Int:
      return BufferVariant::Int;
    case CellKind::Float:
      return BufferVariant::Float;
    case CellKind::Bool:
      return BufferVariant::Bool;
    case CellKind::Date:
      return BufferVariant::Date;
    case CellKind::DateTime:
      return BufferVariant::DateTime;
    case CellKind::Missing:
      break;
  }
  internal_error("a present cell kind has a typed buffer variant");
}

// Typed results hold n placeholders with n clear validity bits, so each row can later be
// overwritten in place. AllMissing stores just the count, and a Text starts with no bytes at all.
ColumnBuffer::Storage missing_storage(BufferVariant variant, std::uint64_t n) {
  using namespace column_storage;
  switch (variant) {
    case BufferVariant::AllMissing:
      return AllMissing{n};
    case BufferVariant::Int:
      return column_storage::IntValues{LargeVector<std::int64_t>(n), new_bit_list(n, false)};
    case BufferVariant::Float:
      return column_storage::FloatValues{LargeVector<double>(n), new_bit_list(n, false)};
    case BufferVariant::Bool:
      return column_storage::BoolValues{LargeVector<std::uint8_t>(n), new_bit_list(n, false)};
    case BufferVariant::Date:
      return column_storage::DateValues{LargeVector<CalendarDate>(n), new_bit_list(n, false)};
    case BufferVariant::DateTime:
      return column_storage::DateTimeValues{LargeVector<DateTime>(n), new_bit_list(n, false)};
    case BufferVariant::Text:
      return column_storage::Text{TextOffsets(n, TextRange{}), LargeBytes(),
                                  new_bit_list(n, false)};
    case BufferVariant::Owned:
      return Owned{std::vector<OwnedCell>(n)};
  }
  internal_error("a buffer variant in range");
}

void convert_to_owned(ColumnBuffer& buffer) {
  if (buffer.variant() == BufferVariant::Owned) return;
  // The cells are copied out before the storage is replaced, since they are read from it. Any
  // CellRef borrowed from the buffer's text is invalid after the assignment.
  std::vector<OwnedCell> cells = collect_owned_cells(buffer, 0, buffer.rows());
  buffer.storage() = column_storage::Owned{std::move(cells)};
}

void append_text_bytes(column_storage::Text& text, std::string_view value) {
  // The value may view this very store; keep its offset across a reallocation.
  const char* data = text.bytes.data();
  const std::size_t size = text.bytes.size();
  // With the bytes "abcd" and a value viewing "cd", the offset is 2; after the reserve the two
  // bytes are read from the new block and the store becomes "abcdcd".
  if (!value.empty() && value.data() >= data && value.data() < data + size) {
    const std::size_t offset = static_cast<std::size_t>(value.data() - data);
    text.bytes.reserve(size + value.size());
    text.bytes.append(text.bytes.data() + offset, value.size());
  } else {
    text.bytes.append(value);
  }
}

}  // namespace column_internal

namespace {

// Stores a present cell into a buffer of the matching typed variant, at the
// end (row == nullopt) or over an existing row; false when the variant does
// not match the cell's kind.
bool store_matching_cell(ColumnBuffer& buffer, const CellRef& cell, const std::uint64_t* row) {
  return column_internal::with_typed_storage(buffer, [&](auto& data) -> bool {
    using S = std::decay_t<decltype(data)>;
    if constexpr (std::is_same_v<S, column_storage::Text>) {
      const std::string_view* text = std::get_if<std::string_view>(&cell);
      if (text == nullptr) return false;
      // New text goes to the end of the bytes even when an existing row is overwritten, and the
      // old bytes stay without a row. Overwriting "abc" at {0, 3} with "xy" in a 3-byte store
      // gives {3, 5}. Ranges are therefore not necessarily in row order, and a text's end cannot
      // be taken from the next row's start.
      const std::uint64_t start = data.bytes.size();
      column_internal::append_text_bytes(data, *text);
      const column_storage::TextRange range{start, data.bytes.size()};
      if (row == nullptr) {
        data.offsets.push_back(range);
        data.validity.push(true);
      } else {
        data.offsets[*row] = range;
        data.validity.set(*row, true);
      }
      return true;
    } else {
      using T = typename decltype(data.values)::value_type;
      using Held = std::conditional_t<std::is_same_v<T, std::uint8_t>, bool, T>;
      // Booleans are stored as bytes but arrive as bool, so the cell is asked for bool in that
      // case and for the stored type otherwise.
      const Held* value = std::get_if<Held>(&cell);
      if (value == nullptr) return false;
      const T stored = static_cast<T>(*value);
      if (row == nullptr) {
        data.values.push_back(stored);
        data.validity.push(true);
      } else {
        data.values[*row] = stored;
        data.validity.set(*row, true);
      }
      return true;
    }
  });
}

void check_row(const ColumnBuffer& buffer, std::uint64_t row) {
  QUELT_CHECK_LT(row, buffer.rows(), "a buffer row below the row count");
}

}  // namespace

namespace {

// A cell borrowed (CellRef) or owned (OwnedCell), built straight from the
// storage: going through the borrowed cell to own one cost a second dispatch
// per cell where failing keys are collected.
template <class Cell>
Cell read_buffer_cell(const ColumnBuffer& buffer, std::uint64_t row) {
  constexpr bool kOwned = std::is_same_v<Cell, OwnedCell>;
  return std::visit(
      [row](const auto& data) -> Cell {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, column_storage::AllMissing>) {
          // The one arm without a row check: any row of an AllMissing buffer reads as missing.
          return Missing{};
        } else if constexpr (std::is_same_v<S, column_storage::Owned>) {
          QUELT_CHECK_LT(row, data.cells.size(), "a buffer row below the row count");
          if constexpr (kOwned) {
            return data.cells[row];
          } else {
            return borrow_cell(data.cells[row]);
          }
        } else if constexpr (std::is_same_v<S, column_storage::Text>) {
          QUELT_CHECK_LT(row, data.offsets.size(), "a buffer row below the row count");
          // The bit is tested before the range is used, because a row made missing by
          // write_column_cell keeps its old range and bytes.
          if (!data.validity.get(row)) return Missing{};
          const column_storage::TextRange range = data.offsets[row];
          const std::string_view text =
              std::string_view(data.bytes).substr(range.start, range.end - range.start);
          if constexpr (kOwned) {
            return std::string(text);
          } else {
            // The view points into the buffer's bytes and is good only until they are reallocated
            // or the storage is replaced.
            return text;
          }
        } else {
          QUELT_CHECK_LT(row, data.values.size(), "a buffer row below the row count");
          if (!data.validity.get(row)) return Missing{};
          using T = typename decltype(data.values)::value_type;
          // Turns the stored byte back into a bool, so that the cell gets the boolean kind and not
          // a number.
          if constexpr (std::is_same_v<T, std::uint8_t>) {
            return data.values[row] != 0;
          } else {
            return data.values[row];
          }
        }
      },
      buffer.storage());
}

}  // namespace

CellRef read_column_cell(const ColumnBuffer& buffer, std::uint64_t row) {
  return read_buffer_cell<CellRef>(buffer, row);
}

OwnedCell read_owned_cell(const ColumnBuffer& buffer, std::uint64_t row) {
  return read_buffer_cell<OwnedCell>(buffer, row);
}

void push_missing_cell(ColumnBuffer& buffer) { append_missing_rows(buffer, 1); }

namespace {

// A missing row pushed onto a typed buffer whose placeholder is a zero value.
template <class S>
void push_missing_value(ColumnBuffer& buffer) {
  // The buffer must already hold S, as the pointer is used untested; push_missing_fast ensures
  // this by switching on the variant first.
  S& data = *buffer.get_if<S>();
  data.values.emplace_back();
  data.validity.push(false);
}

// A missing cell pushed where the buffer's variant alone decides the
// placeholder; false leaves it to the general path.
bool push_missing_fast(ColumnBuffer& buffer) {
  switch (buffer.variant()) {
    case BufferVariant::Int:
      push_missing_value<column_storage::IntValues>(buffer);
      return true;
    case BufferVariant::Float:
      push_missing_value<column_storage::FloatValues>(buffer);
      return true;
    case BufferVariant::Bool:
      push_missing_value<column_storage::BoolValues>(buffer);
      return true;
    case BufferVariant::Text: {
      column_storage::Text& data = *buffer.get_if<column_storage::Text>();
      const std::uint64_t end = data.bytes.size();
      // An empty range at the current end: with 5 bytes stored, the missing row gets {5, 5}.
      data.offsets.push_back(column_storage::TextRange{end, end});
      data.validity.push(false);
      return true;
    }
    // Date, DateTime, AllMissing and Owned buffers go on to push_missing_cell.
    default:
      return false;
  }
}

}  // namespace

// A missing cell leaves the variant as it is; a present one may change it. Pushing missing,
// missing, the integer 7 and then a text goes from AllMissing with 2 rows, to Int with two clear
// bits and one set, to Owned with 4 cells.
void push_column_cell(ColumnBuffer& buffer, const CellRef& cell) {
  if (std::holds_alternative<Missing>(cell)) {
    if (push_missing_fast(buffer)) return;
    push_missing_cell(buffer);
    return;
  }
  if (const auto* all_missing = buffer.get_if<column_storage::AllMissing>()) {
    // The row count is read while the new storage is being built, before the assignment destroys
    // the alternative all_missing points to. The earlier rows become clear bits in the typed
    // variant.
    buffer.storage() = column_internal::missing_storage(
        column_internal::variant_for_kind(cell_kind(cell)), all_missing->rows);
  }
  if (store_matching_cell(buffer, cell, nullptr)) return;
  // The cell may borrow from the buffer: own it before the buffer changes.
  OwnedCell copy = own_cell(cell);
  column_internal::convert_to_owned(buffer);
  buffer.get_if<column_storage::Owned>()->cells.push_back(std::move(copy));
}

void push_owned_cell(ColumnBuffer& buffer, OwnedCell cell) {
  if (auto* owned = buffer.get_if<column_storage::Owned>()) {
    // An Owned buffer takes the cell by move, sparing a copy. Otherwise it is lent to
    // push_column_cell, which is sound because the parameter outlives that call.
    owned->cells.push_back(std::move(cell));
    return;
  }
  push_column_cell(buffer, borrow_cell(cell));
}

void write_column_cell(ColumnBuffer& buffer, std::uint64_t row, const CellRef& cell) {
  // Checked before anything else because the branches below index the storage directly, and
  // because an AllMissing buffer would otherwise accept any row.
  check_row(buffer, row);
  if (std::holds_alternative<Missing>(cell)) {
    std::visit(
        [row](auto& data) {
          using S = std::decay_t<decltype(data)>;
          if constexpr (std::is_same_v<S, column_storage::Owned>) {
            data.cells[row] = Missing{};
          } else if constexpr (!std::is_same_v<S, column_storage::AllMissing>) {
            // Only the bit changes; the old value or text range stays behind as the placeholder.
            // An AllMissing buffer needs no change at all.
            data.validity.set(row, false);
          }
        },
        buffer.storage());
    return;
  }
  if (const auto* all_missing = buffer.get_if<column_storage::AllMissing>()) {
    buffer.storage() = column_internal::missing_storage(
        column_internal::variant_for_kind(cell_kind(cell)), all_missing->rows);
  }
  if (store_matching_cell(buffer, cell, &row)) return;
  // Copied before the conversion because the cell may view text in the storage that is about to be
  // replaced.
  OwnedCell copy = own_cell(cell);
  column_internal::convert_to_owned(buffer);
  buffer.get_if<column_storage::Owned>()->cells[row] = std::move(copy);
}

void write_owned_cell(ColumnBuffer& buffer, std::uint64_t row, OwnedCell cell) {
  if (auto* owned = buffer.get_if<column_storage::Owned>()) {
    // This path does not reach the row check in write_column_cell, so it makes its own.
    QUELT_CHECK_LT(row, owned->cells.size(), "a buffer row below the row count");
    owned->cells[row] = std::move(cell);
    return;
  }
  write_column_cell(buffer, row, borrow_cell(cell));
}

ColumnBuffer new_missing_buffer(const CellRef& cell, std::uint64_t n) {
  if (std::holds_alternative<Missing>(cell)) return ColumnBuffer(column_storage::AllMissing{n});
  ColumnBuffer buffer(
      column_internal::missing_storage(column_internal::variant_for_kind(cell_kind(cell)), n));
  // The placeholders are copies of the cell's value; a text is not stored.
  std::visit(
      [&cell](auto& data) {
        using S = std::decay_t<decltype(data)>;
        if constexpr (!std::is_same_v<S, column_storage::AllMissing> &&
                      !std::is_same_v<S, column_storage::Owned> &&
                      !std::is_same_v<S, column_storage::Text>) {
          using T = typename decltype(data.values)::value_type;
          using Held = std::conditional_t<std::is_same_v<T, std::uint8_t>, bool, T>;
          if (const Held* value = std::get_if<Held>(&cell)) {
            // For the integer 7 and n = 3 the values are 7, 7, 7 with all bits clear: each row
            // still reads as missing. repeat_cell relies on these copies and only sets the bits.
            data.values.assign(data.values.size(), static_cast<T>(*value));
          }
        }
      },
      buffer.storage());
  return buffer;
}

// `n` counts rows beyond the present ones. Overflow and allocation failures come back as a
// CapacityFailure carrying n, with the cells unchanged. For Text only ranges and bits get room,
// not bytes.
std::expected<void, CapacityFailure> reserve_column_rows(ColumnBuffer& buffer, std::uint64_t n) {
  std::uint64_t total = 0;
  if (__builtin_add_overflow(buffer.rows(), n, &total)) return std::unexpected(CapacityFailure{n});
  try {
    std::visit(
        [total, n](auto& data) {
          using S = std::decay_t<decltype(data)>;
          if constexpr (std::is_same_v<S, column_storage::Owned>) {
            data.cells.reserve(total);
          } else if constexpr (std::is_same_v<S, column_storage::Text>) {
            data.offsets.reserve(total);
            data.validity.reserve_more(n);
          } else if constexpr (!std::is_same_v<S, column_storage::AllMissing>) {
            // The two calls count differently: with 100 rows and n = 20 the values are given the
            // total, 120, and the bitmap the extra, 20.
            data.values.reserve(total);
            data.validity.reserve_more(n);
          }
        },
        buffer.storage());
  } catch (const std::bad_alloc&) {
    return std::unexpected(CapacityFailure{n});
  } catch (const std::length_error&) {
    return std::unexpected(CapacityFailure{n});
  }
  return {};
}

// Meant to be called after each push with the same flag. While the buffer is AllMissing there is
// nothing to reserve, so the flag stays false and a later call tries again.
void reserve_rest_once_typed(ColumnBuffer& buffer, bool& reserved, std::uint64_t rest) {
  if (reserved || buffer.variant() == BufferVariant::AllMissing) return;
  // Set before the attempt, so a failed reservation is not repeated for each row. The failure is
  // ignored because later pushes can still grow the buffer by themselves.
  reserved = true;
  (void)reserve_column_rows(buffer, rest);
}

void resize_column(ColumnBuffer& buffer, std::uint64_t n) {
  const std::uint64_t rows = buffer.rows();
  if (rows > n) {
    truncate_column(buffer, n);
  } else {
    append_missing_rows(buffer, n - rows);
  }
}

// Keeps the variant even if no present cell is left. A Text loses ranges and bits but not the
// bytes of the dropped rows, since an earlier row that was overwritten may have its text at the
// end.
void truncate_column(ColumnBuffer& buffer, std::uint64_t n) {
  if (buffer.rows() <= n) return;
  std::visit(
      [n](auto& data) {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, column_storage::AllMissing>) {
          data.rows = n;
        } else if constexpr (std::is_same_v<S, column_storage::Owned>) {
          data.cells.erase(data.cells.begin() + static_cast<std::ptrdiff_t>(n), data.cells.end());
        } else if constexpr (std::is_same_v<S, column_storage::Text>) {
          data.offsets.resize(n);
          data.validity.truncate(n);
        } else {
          data.values.resize(n);
          data.validity.truncate(n);
        }
      },
      buffer.storage());
}

std::vector<OwnedCell> collect_owned_cells(const ColumnBuffer& buffer, std::uint64_t start,
                                           std::uint64_t end) {
  std::vector<OwnedCell> cells;
  // Also guards the subtraction below, which would wrap to a huge count if end were less than
  // start.
  if (end <= start) return cells;
  cells.reserve(end - start);
  for (std::uint64_t row = start; row < end; ++row) cells.push_back(read_owned_cell(buffer, row));
  return cells;
}

// Null means there is no bitmap, not that the rows are present: AllMissing has no present row and
// Owned marks missing cells one by one. The pointer leads into the buffer and does not survive a
// change of variant.
const BitList* column_validity_bits(const ColumnBuffer& buffer) {
  return std::visit(
      [](const auto& storage) -> const BitList* {
        using S = std::decay_t<decltype(storage)>;
        if constexpr (std::is_same_v<S, column_storage::AllMissing> ||
                      std::is_same_v<S, column_storage::Owned>) {
          return nullptr;
        } else {
          return &storage.validity;
        }
      },
      buffer.storage());
}

std::vector<std::uint64_t> missing_rows_of_column(const ColumnBuffer& buffer, std::uint64_t rows) {
  std::vector<std::uint64_t> missing;
  // Has to come before the bitmap test, which gives null for AllMissing just as it does for Owned.
  if (std::holds_alternative<column_storage::AllMissing>(buffer.storage())) {
    missing.resize(rows);
    for (std::uint64_t row = 0; row < rows; ++row) missing[row] = row;
    return missing;
  }
  if (const BitList* validity = column_validity_bits(buffer)) {
    // append_clear_positions needs a count within the bitmap. Bits 1, 0, 1, 0 with rows = 3 give
    // the single row 1, because position 3 lies outside the asked range.
    QUELT_CHECK_LE(rows, validity->size(), "a frame column holds every row");
    LargeVector<std::uint64_t> clear;
    append_clear_positions(*validity, rows, clear);
    missing.assign(clear.begin(), clear.end());
    return missing;
  }
  // Only an Owned buffer gets this far, and its cells have to be looked at one at a time.
  for (std::uint64_t row = 0; row < rows; ++row) {
    if (std::holds_alternative<Missing>(read_column_cell(buffer, row))) missing.push_back(row);
  }
  return missing;
}

}  // namespace quelt
