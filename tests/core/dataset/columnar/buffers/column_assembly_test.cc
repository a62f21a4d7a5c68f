/*
 * Builds columns from pieces, each a list of row numbers with a buffer of their cells, and checks
 * the finished buffer by variant and cells. An assembly is created with its row count, takes its
 * pieces and is then moved into the finishing call. Small cases settle gaps, reuse of a whole
 * piece, mixed kinds and rows out of range, and a random test compares assemblies with pushed
 * buffers.
 */
#include "core/dataset/columnar/buffers/column_assembly.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/internal_error.h"
#include "support/column_cells.h"

namespace quelt {
namespace {

using testing::buffer_cells;
using testing::buffer_of;

TEST(ColumnAssembly, PiecesFillTheirRowsInOrder) {
  const OwnedCell none = Missing{};
  // Rows 1 and 3 arrive before row 0, so cells are placed by row number and not by arrival. No
  // piece claims row 2, which must read Missing.
  ColumnAssembly assembly = new_column_assembly(4);
  add_column_piece(assembly, std::vector<std::uint64_t>{1, 3},
                   buffer_of({std::int64_t{10}, std::int64_t{30}}));
  add_column_piece(assembly, std::vector<std::uint64_t>{0}, buffer_of({std::int64_t{0}}));
  const ColumnBuffer done = finish_column_assembly(std::move(assembly));
  EXPECT_EQ(done.variant(), BufferVariant::Int);
  EXPECT_EQ(buffer_cells(done), (std::vector<OwnedCell>{std::int64_t{0}, std::int64_t{10}, none,
                                                        std::int64_t{30}}));

  // One piece over every row in order is handed back as it is.
  // Texts longer than the small-string buffer, so the store lives on the heap.
  ColumnBuffer whole = buffer_of({std::string(20, 'a'), std::string("b"), std::string("c")});
  // The same address after finishing shows that the text bytes were moved along and not copied.
  const char* bytes = whole.get_if<column_storage::Text>()->bytes.data();
  ColumnAssembly single = new_column_assembly(3);
  add_column_piece(single, std::vector<std::uint64_t>{0, 1, 2}, std::move(whole));
  const ColumnBuffer same = finish_column_assembly(std::move(single));
  EXPECT_EQ(same.get_if<column_storage::Text>()->bytes.data(), bytes);
  // These rows cover the whole column too, but out of order, so the piece cannot be reused as it
  // stands: row 2 gets the long text and row 0 gets c.
  ColumnAssembly reversed = new_column_assembly(3);
  add_column_piece(reversed, std::vector<std::uint64_t>{2, 1, 0}, ColumnBuffer(same));
  EXPECT_EQ(buffer_cells(finish_column_assembly(std::move(reversed))),
            (std::vector<OwnedCell>{std::string("c"), std::string("b"), std::string(20, 'a')}));

  // Without a piece there is no kind to choose.
  EXPECT_EQ(finish_column_assembly(new_column_assembly(5)).variant(), BufferVariant::AllMissing);
  // An Int piece and a Text piece share no typed store, so the result is Owned.
  ColumnAssembly mixed = new_column_assembly(2);
  add_column_piece(mixed, std::vector<std::uint64_t>{0}, buffer_of({std::int64_t{1}}));
  add_column_piece(mixed, std::vector<std::uint64_t>{1}, buffer_of({std::string("x")}));
  EXPECT_EQ(finish_column_assembly(std::move(mixed)).variant(), BufferVariant::Owned);

  // Two rows allow row numbers 0 and 1. The throw comes when the piece is added, not when the
  // assembly is finished.
  ColumnAssembly short_piece = new_column_assembly(2);
  EXPECT_THROW(add_column_piece(short_piece, std::vector<std::uint64_t>{2}, buffer_of({none})),
               InternalError);
}

TEST(ColumnAssembly, RepeatedCells) {
  // Repeating a cell zero times loses its kind: the result is AllMissing and not an empty Int
  // buffer.
  EXPECT_EQ(repeat_cell(std::int64_t{3}, 0).variant(), BufferVariant::AllMissing);
  EXPECT_EQ(buffer_cells(repeat_cell(std::int64_t{3}, 2)),
            (std::vector<OwnedCell>{std::int64_t{3}, std::int64_t{3}}));
  // Each row stores its own two bytes, six in all, instead of three rows sharing one range.
  const ColumnBuffer texts = repeat_cell(std::string_view("ab"), 3);
  EXPECT_EQ(texts.get_if<column_storage::Text>()->bytes, "ababab");
  EXPECT_EQ(repeat_cell(Missing{}, 4).rows(), 4u);
}

// The typed assembly against pushing every row's cell in order.
TEST(ColumnAssembly, TypedAssemblyEqualsPerCellPushes) {
  std::mt19937_64 random(5);
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint64_t rows = random() % 40;
    const auto kind = static_cast<CellKind>(1 + random() % 6);
    ColumnAssembly assembly = new_column_assembly(rows);
    std::vector<OwnedCell> expected(rows, Missing{});
    // With no rows no piece is added, which also keeps the modulo by rows below from dividing by
    // zero.
    for (std::uint64_t p = random() % 4; p > 0 && rows > 0; --p) {
      std::vector<std::uint64_t> claimed;
      std::vector<OwnedCell> cells;
      for (std::uint64_t k = random() % (rows + 1); k > 0; --k) {
        // Rows are drawn with repeats, so one piece can claim a row twice and two pieces can claim
        // the same row.
        claimed.push_back(random() % rows);
        cells.push_back(testing::random_cell(random, kind, trial % 5 == 0 ? 3 : 0));
      }
      // The last claim wins: if 5, 2, 5 are claimed, row 5 ends with the third cell.
      for (std::size_t i = 0; i < claimed.size(); ++i) expected[claimed[i]] = cells[i];
      add_column_piece(assembly, claimed, trial % 7 == 0 ? ColumnBuffer(column_storage::AllMissing{cells.size()})
                                                          : buffer_of(cells));
      // In these trials the piece added was AllMissing, so the drawn cells never reached the
      // assembly and the claimed rows must read Missing.
      if (trial % 7 == 0) {
        for (std::uint64_t row : claimed) expected[row] = Missing{};
      }
    }
    const ColumnBuffer done = finish_column_assembly(std::move(assembly));
    const ColumnBuffer pushed = buffer_of(expected);
    // The same cells could also be held as Owned, so equal cells alone would not show that the
    // typed store was kept.
    ASSERT_EQ(done.variant(), pushed.variant()) << trial;
    ASSERT_EQ(buffer_cells(done), expected) << trial;
  }
}

}  // namespace
}  // namespace quelt
