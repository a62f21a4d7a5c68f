// One column of cells stored by kind, with one validity bit per row.
//
// A buffer starts without a kind (AllMissing), takes the kind of the first
// present cell it receives, and turns into a buffer of owned cells (Owned)
// the first time it receives a cell of another kind, so a column whose rows
// yield different kinds keeps every value. There is no widening between
// kinds: an Int buffer receiving a Float, or a Date buffer receiving a
// DateTime, becomes Owned.
//
// The per-cell operations follow those rules one cell at a time. The bulk
// operations (append_column_rows, append_gathered_rows, retain_column_rows)
// give exactly the result of the corresponding sequence of per-cell pushes,
// variant included, but work over whole typed value lists.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/large_blocks.h"
#include "core/memory_advice.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The variant of a buffer; the number is the variant's order.
enum class BufferVariant : std::uint8_t { AllMissing, Int, Float, Bool, Date, DateTime, Text, Owned };

// The one cell kind of a typed variant's present cells; Missing for the
// variants that have none (AllMissing) or may hold several (Owned).
CellKind typed_variant_cell_kind(BufferVariant variant);

namespace column_storage {

// Every row is missing; there is no value storage.
struct AllMissing {
  std::uint64_t rows = 0;
};

// Unboxed values with a validity bitmap. A missing row still has a value
// slot holding a placeholder that is never read.
template <class T>
struct Values {
  LargeVector<T> values;
  BitList validity;
};

// Row r's text is bytes[start, end). Every stored text is appended to the one
// byte store; a row never shares bytes with another row.
struct TextRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The ranges of a text column. While every offset fits 32 bits (a byte store
// under 4 GiB) a range takes 8 bytes; the first range that does not fit
// turns the whole list into 64-bit ranges. Reading a row gives its range by
// value; writing one goes through set() or the slot operator[] returns.
class TextOffsets {
 public:
  class Slot {
   public:
    Slot(TextOffsets& offsets, std::uint64_t row) : offsets_(offsets), row_(row) {}
    Slot& operator=(const TextRange& range) {
      offsets_.set(row_, range);
      return *this;
    }
    operator TextRange() const { return std::as_const(offsets_)[row_]; }

   private:
    TextOffsets& offsets_;
    std::uint64_t row_;
  };

  TextOffsets() = default;
  TextOffsets(std::uint64_t n, TextRange fill) { assign(n, fill); }

  std::uint64_t size() const { return wide_ ? wide_ranges_.size() : narrow_ranges_.size(); }
  bool empty() const { return size() == 0; }
  bool wide() const { return wide_; }

  TextRange operator[](std::uint64_t row) const {
    if (wide_) return wide_ranges_[row];
    const NarrowRange range = narrow_ranges_[row];
    return TextRange{range.start, range.end};
  }
  Slot operator[](std::uint64_t row) { return Slot(*this, row); }

  void set(std::uint64_t row, TextRange range) {
    if (!wide_ && !fits_narrow(range)) widen();
    if (wide_) {
      wide_ranges_[row] = range;
    } else {
      narrow_ranges_[row] = narrow(range);
    }
  }
  void push_back(TextRange range) {
    if (!wide_ && !fits_narrow(range)) widen();
    if (wide_) {
      wide_ranges_.push_back(range);
    } else {
      narrow_ranges_.push_back(narrow(range));
    }
  }
  // Appends n ranges, range k being range_at(k), none ending past
  // `last_end`: the width is settled once rather than per range.
  template <class RangeAt>
  void append_ranges(std::uint64_t n, std::uint64_t last_end, const RangeAt& range_at) {
    if (!wide_ && last_end > UINT32_MAX) widen();
    // Reserved and appended, not resized and overwritten: no range is
    // written twice.
    if (wide_) {
      grow_for(wide_ranges_, n);
      for (std::uint64_t k = 0; k < n; ++k) wide_ranges_.push_back(range_at(k));
    } else {
      grow_for(narrow_ranges_, n);
      for (std::uint64_t k = 0; k < n; ++k) narrow_ranges_.push_back(narrow(range_at(k)));
    }
  }
  // Throws std::bad_alloc or std::length_error as the vector does.
  void reserve(std::uint64_t n);
  void resize(std::uint64_t n, TextRange fill = {});
  void assign(std::uint64_t n, TextRange fill);
  std::uint64_t capacity() const;
  // The bytes one range takes, for measuring a column's memory.
  std::uint64_t bytes_per_range() const { return wide_ ? sizeof(TextRange) : sizeof(NarrowRange); }

  friend bool operator==(const TextOffsets& left, const TextOffsets& right);

 private:
  // Room for `more` entries, at least doubling the capacity when it grows
  // so that many small appends stay linear.
  template <class Ranges>
  static void grow_for(Ranges& ranges, std::uint64_t more) {
    const std::uint64_t wanted = ranges.size() + more;
    if (wanted <= ranges.capacity()) return;
    reserve_offered(ranges, std::max<std::uint64_t>(wanted, 2 * ranges.capacity()));
  }

  struct NarrowRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
  };
  static bool fits_narrow(const TextRange& range) {
    return range.start <= UINT32_MAX && range.end <= UINT32_MAX;
  }
  static NarrowRange narrow(const TextRange& range) {
    return NarrowRange{static_cast<std::uint32_t>(range.start),
                       static_cast<std::uint32_t>(range.end)};
  }
  void widen();

  LargeVector<NarrowRange> narrow_ranges_;
  LargeVector<TextRange> wide_ranges_;
  bool wide_ = false;
};

struct Text {
  TextOffsets offsets;
  LargeBytes bytes;
  BitList validity;
};

// Owned cells of any kinds; a Missing cell is missing.
struct Owned {
  std::vector<OwnedCell> cells;
};

using IntValues = Values<std::int64_t>;
using FloatValues = Values<double>;
using BoolValues = Values<std::uint8_t>;  // 0 false, 1 true
using DateValues = Values<CalendarDate>;
using DateTimeValues = Values<DateTime>;

}  // namespace column_storage

class ColumnBuffer {
 public:
  using Storage =
      std::variant<column_storage::AllMissing, column_storage::IntValues,
                   column_storage::FloatValues, column_storage::BoolValues,
                   column_storage::DateValues, column_storage::DateTimeValues,
                   column_storage::Text, column_storage::Owned>;

  // An AllMissing buffer of no rows.
  ColumnBuffer();
  explicit ColumnBuffer(Storage storage);
  ColumnBuffer(const ColumnBuffer&);
  ColumnBuffer(ColumnBuffer&&) noexcept;
  ColumnBuffer& operator=(const ColumnBuffer&);
  ColumnBuffer& operator=(ColumnBuffer&&) noexcept;
  ~ColumnBuffer();

  BufferVariant variant() const { return static_cast<BufferVariant>(storage_.index()); }
  std::uint64_t rows() const;

  // Typed access for kernels that work over whole columns.
  const Storage& storage() const { return storage_; }
  Storage& storage() { return storage_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&storage_);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&storage_);
  }

 private:
  Storage storage_;
};

// Reserving storage failed: the size overflowed or no storage could be had.
struct CapacityFailure {
  std::uint64_t requested = 0;  // the rows (or entries) asked for
  friend bool operator==(const CapacityFailure&, const CapacityFailure&) = default;
};

// Missing for any row of an AllMissing buffer (no range check); otherwise the
// row must be below the row count. A Str cell borrows the buffer's bytes and
// is valid while the buffer is left unchanged.
CellRef read_column_cell(const ColumnBuffer& buffer, std::uint64_t row);
OwnedCell read_owned_cell(const ColumnBuffer& buffer, std::uint64_t row);

// The cell may borrow from `buffer` itself.
void push_column_cell(ColumnBuffer& buffer, const CellRef& cell);
void push_owned_cell(ColumnBuffer& buffer, OwnedCell cell);
void push_missing_cell(ColumnBuffer& buffer);
// Overwrites an existing row; the cell may borrow from `buffer` itself.
void write_column_cell(ColumnBuffer& buffer, std::uint64_t row, const CellRef& cell);
void write_owned_cell(ColumnBuffer& buffer, std::uint64_t row, OwnedCell cell);

// n missing rows of the cell's kind (Missing gives AllMissing).
ColumnBuffer new_missing_buffer(const CellRef& cell, std::uint64_t n);
// Room for n more rows (the Text byte store is not reserved).
std::expected<void, CapacityFailure> reserve_column_rows(ColumnBuffer& buffer, std::uint64_t n);
// For a buffer filled push by push: once its pushes have given it a kind,
// room for `rest` more rows at once (the first time only, as `reserved`
// records), so that it is not regrown again and again. A reservation that
// fails is left to the pushes.
void reserve_rest_once_typed(ColumnBuffer& buffer, bool& reserved, std::uint64_t rest);
// Exactly n rows: cut, then padded with missing rows.
void resize_column(ColumnBuffer& buffer, std::uint64_t n);
// At most n rows; a Text byte store keeps its length.
void truncate_column(ColumnBuffer& buffer, std::uint64_t n);
// The owned cells of rows [start, end); empty when end is not above start.
std::vector<OwnedCell> collect_owned_cells(const ColumnBuffer& buffer, std::uint64_t start,
                                           std::uint64_t end);

// Whole-column forms of repeated pushes. `source` must not be `target`.
//
// Rows [start, end) of the source pushed in order onto the target.
void append_column_rows(ColumnBuffer& target, const ColumnBuffer& source, std::uint64_t start,
                        std::uint64_t end);
// The listed rows of the source (repeats allowed) pushed in order.
void append_gathered_rows(ColumnBuffer& target, const ColumnBuffer& source,
                          std::span<const std::uint64_t> rows);
// n missing rows pushed.
void append_missing_rows(ColumnBuffer& target, std::uint64_t n);

// The validity words of a typed buffer; none for a buffer without a kind
// (every row missing) or of owned cells, which callers read cell by cell.
const BitList* column_validity_bits(const ColumnBuffer& buffer);

// The rows of [0, rows) whose cell is missing, read from the validity words
// where the buffer has them. The buffer holds at least `rows` rows.
std::vector<std::uint64_t> missing_rows_of_column(const ColumnBuffer& buffer, std::uint64_t rows);
// The buffer cut to `first` rows and then given back the cells of the `kept`
// rows (ascending, each at or above `first`), in place. The Text byte store
// is rebuilt to hold only reachable texts, so repeated filters do not grow it.
void retain_column_rows(ColumnBuffer& buffer, std::uint64_t first,
                        std::span<const std::uint64_t> kept);

}  // namespace quelt
