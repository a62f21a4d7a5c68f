#include "core/dataset/columnar/buffers/column_gather.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/column_cells.h"

namespace quelt {
namespace {

// Columns of every variant, two or more of a kind at times (so that one
// column's storage holds the next), texts short and long, reordered in
// place by permutations, subsets and lists with repeats: each column ends
// as the gather of the same rows into an empty buffer, variant included.
TEST(ColumnGather, InPlaceGatherEqualsTheGatherIntoAnEmptyBuffer) {
  std::mt19937_64 random(23);
  for (int trial = 0; trial < 450; ++trial) {
    const std::uint64_t rows = random() % 50;
    std::vector<ColumnBuffer> columns;
    for (std::uint64_t c = 1 + random() % 7; c > 0; --c) {
      const auto kind = static_cast<CellKind>(random() % 7);  // Missing too: all-missing columns
      const std::uint32_t stray = random() % 4 == 0 ? 3 : 0;  // owned cells of mixed kinds
      const bool long_texts = random() % 2 == 0;
      std::vector<OwnedCell> cells;
      for (std::uint64_t r = 0; r < rows; ++r) {
        OwnedCell cell = kind == CellKind::Missing ? OwnedCell(Missing{})
                                                   : testing::random_cell(random, kind, stray);
        if (auto* text = std::get_if<std::string>(&cell); text != nullptr && long_texts) {
          text->append(random() % 30, static_cast<char>('a' + r % 26));
        }
        cells.push_back(std::move(cell));
      }
      columns.push_back(testing::buffer_of(cells));
    }
    std::vector<std::uint64_t> selection;
    if (trial >= 300) {
      // Runs of consecutive rows in shuffled order, as an output order
      // mostly keeps input rows together; at times a text rewritten, so
      // that its bytes no longer follow the row before's, or cleared.
      std::vector<std::vector<std::uint64_t>> runs;
      for (std::uint64_t r = 0; r < rows; ++r) {
        if (runs.empty() || random() % 6 == 0) runs.emplace_back();
        runs.back().push_back(r);
      }
      std::shuffle(runs.begin(), runs.end(), random);
      for (const auto& run : runs) selection.insert(selection.end(), run.begin(), run.end());
      if (trial % 2 == 0 && rows > 0) selection.push_back(selection.front());
      for (ColumnBuffer& column : columns) {
        if (column.variant() != BufferVariant::Text || rows == 0 || random() % 2 == 0) continue;
        const std::uint64_t row = random() % rows;
        const OwnedCell kept = own_cell(read_column_cell(column, row));
        write_column_cell(column, row, random() % 2 == 0 ? borrow_cell(kept) : CellRef(Missing{}));
      }
    } else if (trial % 3 == 0) {
      for (std::uint64_t r = 0; r < rows; ++r) selection.push_back(r);
      std::shuffle(selection.begin(), selection.end(), random);
    } else if (rows > 0) {
      for (std::uint64_t k = random() % (2 * rows); k > 0; --k) selection.push_back(random() % rows);
    }
    std::vector<ColumnBuffer> expected;
    for (const ColumnBuffer& column : columns) {
      ColumnBuffer gathered;
      append_gathered_rows(gathered, column, selection);
      expected.push_back(std::move(gathered));
    }
    gather_columns_in_place(columns, selection);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      ASSERT_EQ(columns[c].variant(), expected[c].variant()) << trial << " column " << c;
      ASSERT_EQ(testing::buffer_cells(columns[c]), testing::buffer_cells(expected[c]))
          << trial << " column " << c;
    }
  }
}

}  // namespace
}  // namespace quelt
