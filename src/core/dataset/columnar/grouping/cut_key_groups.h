// Feeding a key-aware row cut with the rows of tables: consecutive rows
// with equal key cells form one group, which a chunk never splits. A key that
// comes back after its group closed means the rows are not grouped by key,
// and the cut gives up on alignment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/column_table/column_table.h"
#include "core/dataset/row_cut.h"

namespace quelt {

class RowSource;

// A row's key is its cells in the cut's key columns, equal when kind and
// value are (both zeros of a float are one value, an int never equals a
// float, missing cells are one key whatever their column's kind).
//
// While the groups come in ascending key order, which rows in key order
// do, no group's key can come back, so none is encoded: the cut compares
// the key columns of neighbouring rows, typed, and keeps the key columns it
// was fed. At the first group that does not ascend, the keys of the groups
// before it are encoded once and every later row is checked against them.
class KeyGroupCut {
 public:
  explicit KeyGroupCut(RowCut cut);

  // Feeds every row of `rows` in row order, rows counted on from those fed
  // before; `rows` outlives the cut. A key cell that cannot be read clears
  // the alignment, as a repeated key does; once cleared, no further row is
  // read.
  void feed(const RowSource& rows);
  // The same for a table that may go away after the call: the cut holds
  // its key columns.
  void feed(const ColumnTable& table);

  // The chunks in row order, or none when an aligned cut is impossible.
  std::optional<std::vector<RowRange>> chunks() &&;

 private:
  // Rows fed while the groups ascended: their key columns, and where
  // they begin among all rows fed.
  struct Piece {
    std::vector<const TableColumn*> keys;
    // The table the key columns belong to, when the cut holds them.
    std::shared_ptr<const ColumnTable> held;
    std::uint64_t first_row = 0;
    std::uint64_t rows = 0;
  };

  // The piece of `rows`, its key columns those of `rows`, when every key
  // column is typed over all of them and the groups still ascend; otherwise
  // none, the rows having been fed by their encoded keys.
  std::optional<Piece> typed_piece(const RowSource& rows);
  void feed_typed(Piece piece);
  // Ends the open group at `row` as the cut's own close does, its key not
  // kept.
  void close_ascending_group(std::uint64_t row);
  // The encoded keys of the groups fed so far, the open one left pending:
  // from here on the cut reads every row's key.
  void encode_fed_groups();
  void feed_encoded(const RowSource& rows);

  RowCut cut_;
  bool ascending_ = true;
  // While ascending: whether a group is open, and its first row.
  bool open_ = false;
  std::uint64_t open_first_row_ = 0;
  std::vector<Piece> pieces_;
};

}  // namespace quelt
