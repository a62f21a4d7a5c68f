// A typed column filled row by row in any order: every row starts missing
// and a row given a value is present. Finished, it is the buffer that
// pushing its cells in row order gives: the typed values with their
// validity, or AllMissing when no row is present.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/large_blocks.h"
#include "core/memory_advice.h"

namespace quelt {

template <class T>
class TypedColumnBuilder {
 public:
  explicit TypedColumnBuilder(std::uint64_t rows)
      : values_(offered_values(rows)), validity_(new_bit_list(rows, false)),
        bits_(validity_.mutable_words().data()) {}
  // The builder writes through a pointer into its own validity words.
  TypedColumnBuilder(const TypedColumnBuilder&) = delete;
  TypedColumnBuilder& operator=(const TypedColumnBuilder&) = delete;

  // Row `row` (below the row count) holds `value`.
  void set(std::uint64_t row, const T& value) {
    values_[row] = value;
    bits_[row / 64] |= std::uint64_t{1} << (row % 64);
    any_ = true;
  }

  bool any() const { return any_; }

  ColumnBuffer finish() && {
    if (!any_) return ColumnBuffer(column_storage::AllMissing{values_.size()});
    return ColumnBuffer(column_storage::Values<T>{std::move(values_), std::move(validity_)});
  }

 private:
  static LargeVector<T> offered_values(std::uint64_t rows) {
    LargeVector<T> values;
    reserve_offered(values, rows);
    values.resize(rows, T{});
    return values;
  }

  LargeVector<T> values_;
  BitList validity_;
  std::uint64_t* bits_;
  bool any_ = false;
};

}  // namespace quelt
