// The cells of a column buffer at a batch of rows, read from its typed
// values where it has them rather than a cell at a time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/column_table/columns.h"
#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/dataset/columnar/evaluator/column_expressions.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// Fills one cell per entry of `rows`, in that order and with repeats allowed; `cells` must be at
// least as long as `rows`. The kind is fixed by the template, so the loop tests only validity.
template <class T>
void gather_typed_buffer_cells(const column_storage::Values<T>& values,
                               std::span<const std::uint64_t> rows, std::span<CellRef> cells) {
  const std::uint64_t* words = values.validity.words().data();
  for (std::size_t position = 0; position < rows.size(); ++position) {
    const std::uint64_t row = rows[position];
    // Checked before the validity word is read, as both lookups index by `row`.
    QUELT_CHECK_LT(row, values.values.size(), "a gathered row lies in its column");
    // Both arms are spelled as CellRef because the conditional needs one common type.
    cells[position] = word_bit(words, row) ? CellRef(values.values[row]) : CellRef(Missing{});
  }
}

}  // namespace

// Chooses the storage kind once for the whole batch. Kinds without a branch of their own, such as
// Bool, DateTime and Owned, are read a cell at a time at the end.
void gather_column_buffer_cells(const ColumnBuffer& buffer, std::span<const std::uint64_t> rows,
                                std::span<CellRef> cells) {
  if (const auto* ints = buffer.get_if<column_storage::IntValues>()) {
    gather_typed_buffer_cells(*ints, rows, cells);
  } else if (const auto* floats = buffer.get_if<column_storage::FloatValues>()) {
    gather_typed_buffer_cells(*floats, rows, cells);
  } else if (const auto* dates = buffer.get_if<column_storage::DateValues>()) {
    gather_typed_buffer_cells(*dates, rows, cells);
  } else if (const auto* texts = buffer.get_if<column_storage::Text>()) {
    const std::uint64_t* words = texts->validity.words().data();
    for (std::size_t position = 0; position < rows.size(); ++position) {
      const std::uint64_t row = rows[position];
      QUELT_CHECK_LT(row, texts->offsets.size(), "a gathered row lies in its column");
      if (!word_bit(words, row)) {
        cells[position] = Missing{};
        continue;
      }
      const column_storage::TextRange range = texts->offsets[row];
      // The view is made before `substr` so the cell borrows the buffer's bytes; `substr` on the
      // string itself would return a temporary copy. It takes a length, so range [3, 8) becomes
      // start 3, length 5.
      cells[position] = std::string_view(texts->bytes).substr(range.start, range.end - range.start);
    }
  } else {
    for (std::size_t position = 0; position < rows.size(); ++position) {
      cells[position] = read_column_cell(buffer, rows[position]);
    }
  }
}

}  // namespace quelt
