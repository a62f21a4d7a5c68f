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

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/dataset/columnar/bit_list.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The variant of a buffer; the number is the variant's order.
enum class BufferVariant : std::uint8_t { AllMissing, Int, Float, Bool, Date, DateTime, Text, Owned };

namespace column_storage {

// Every row is missing; there is no value storage.
struct AllMissing {
  std::uint64_t rows = 0;
};

// Unboxed values with a validity bitmap. A missing row still has a value
// slot holding a placeholder that is never read.
template <class T>
struct Values {
  std::vector<T> values;
  BitList validity;
};

// Row r's text is bytes[start, end). Every stored text is appended to the one
// byte store; a row never shares bytes with another row.
struct TextRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};
struct Text {
  std::vector<TextRange> offsets;
  std::string bytes;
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
// The buffer cut to `first` rows and then given back the cells of the `kept`
// rows (ascending, each at or above `first`), in place. The Text byte store
// is rebuilt to hold only reachable texts, so repeated filters do not grow it.
void retain_column_rows(ColumnBuffer& buffer, std::uint64_t first,
                        std::span<const std::uint64_t> kept);

}  // namespace quelt
