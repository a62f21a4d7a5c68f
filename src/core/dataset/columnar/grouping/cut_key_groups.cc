#include "core/dataset/columnar/grouping/cut_key_groups.h"

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/column_table_rows.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/dataset/columnar/grouping/table_grouping.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

template <typename T>
int three_way(const T& left, const T& right) {
  return (right < left) - (left < right);
}

// Both zeros of a float are one key.
std::uint64_t float_key_bits(double value) {
  return value == 0.0 ? 0 : std::bit_cast<std::uint64_t>(value);
}

std::string_view text_entry(const Text& text, std::uint64_t row) {
  const std::uint64_t begin = text.offsets[row];
  return std::string_view(text.bytes.data() + begin, text.offsets[row + 1] - begin);
}

// For every row i from 1 whose order is still 0: the order of row i - 1
// against row i in `values`, missing entries first.
template <typename Values, typename Order>
void order_value_neighbours(const Values& values, std::vector<std::int8_t>& orders, Order order) {
  const std::uint64_t rows = orders.size();
  const bool all_present = !values.validity.has_words();
  for (std::uint64_t row = 1; row < rows; ++row) {
    if (orders[row] != 0) continue;
    if (!all_present) {
      const bool before = is_present(values.validity, row - 1);
      const bool here = is_present(values.validity, row);
      if (!before || !here) {
        orders[row] = static_cast<std::int8_t>(three_way(before, here));
        continue;
      }
    }
    orders[row] = static_cast<std::int8_t>(order(row - 1, row));
  }
}

template <typename Entries>
void order_calendar_neighbours(const Entries& entries, std::vector<std::int8_t>& orders) {
  for (std::uint64_t row = 1; row < orders.size(); ++row) {
    if (orders[row] != 0) continue;
    const auto& before = entries[row - 1];
    const auto& here = entries[row];
    if (!before || !here) {
      orders[row] = static_cast<std::int8_t>(three_way(before.has_value(), here.has_value()));
    } else {
      orders[row] = static_cast<std::int8_t>(three_way(*before, *here));
    }
  }
}

// The order of each row against the row before it over the key columns in
// turn (entry 0 is left 0): the order of compare_group_keys, column by
// column and typed. Missing entries come first and are all equal; texts
// order bytewise, floats by their bits once -0.0 is made 0.0. Two rows are
// equal exactly when their strict key encodings are.
std::vector<std::int8_t> neighbour_orders(const std::vector<const TableColumn*>& keys,
                                          std::uint64_t rows) {
  std::vector<std::int8_t> orders(rows, 0);
  for (const TableColumn* column : keys) {
    switch (column->kind()) {
      case ColumnKind::Str: {
        const Text& text = column->text();
        order_value_neighbours(text, orders, [&](std::uint64_t a, std::uint64_t b) {
          return three_way(text_entry(text, a), text_entry(text, b));
        });
        break;
      }
      case ColumnKind::Int: {
        const auto& values = column->ints().values;
        order_value_neighbours(column->ints(), orders, [&](std::uint64_t a, std::uint64_t b) {
          return three_way(values[a], values[b]);
        });
        break;
      }
      case ColumnKind::Float: {
        const auto& values = column->floats().values;
        order_value_neighbours(column->floats(), orders, [&](std::uint64_t a, std::uint64_t b) {
          return three_way(float_key_bits(values[a]), float_key_bits(values[b]));
        });
        break;
      }
      case ColumnKind::Date:
        order_calendar_neighbours(column->dates(), orders);
        break;
      case ColumnKind::DateTime:
        order_calendar_neighbours(column->datetimes(), orders);
        break;
    }
  }
  return orders;
}

int compare_piece_rows(const std::vector<const TableColumn*>& left, std::uint64_t a,
                       const std::vector<const TableColumn*>& right, std::uint64_t b) {
  std::vector<CellRef> before;
  std::vector<CellRef> here;
  for (std::size_t key = 0; key < left.size(); ++key) {
    before.push_back(read_column_entry(*left[key], a));
    here.push_back(read_column_entry(*right[key], b));
  }
  const std::strong_ordering order = compare_group_keys(before, here);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void append_piece_key(std::string& key, const std::vector<const TableColumn*>& columns,
                      std::uint64_t row) {
  // The strict form keeps a float apart from an int of the same value and
  // folds -0.0 into 0.0.
  for (const TableColumn* column : columns) append_key_scalar(key, read_column_entry(*column, row), true);
}

// The cut holds a table's key columns alone and reads no other.
class KeyColumnsOnly final : public ReleasedColumnSource {
 public:
  std::vector<SharedColumn> restore_columns() const override {
    internal_error("a row cut reads only its key columns");
  }
};

}  // namespace

KeyGroupCut::KeyGroupCut(RowCut cut) : cut_(std::move(cut)) {}

void KeyGroupCut::feed(const RowSource& rows) {
  if (std::optional<Piece> piece = typed_piece(rows)) feed_typed(std::move(*piece));
}

void KeyGroupCut::feed(const ColumnTable& table) {
  const ColumnTableRows rows(table);
  std::optional<Piece> piece = typed_piece(rows);
  if (!piece) return;
  // Only the key columns are held; the cut never reads the others.
  std::vector<bool> kept(table.fields().size(), false);
  for (const std::uint64_t column : cut_.key_columns) kept[column] = true;
  piece->held = std::make_shared<const ColumnTable>(
      release_table_columns(table, kept, std::make_shared<const KeyColumnsOnly>()));
  for (std::size_t key = 0; key < piece->keys.size(); ++key) {
    piece->keys[key] = &piece->held->column(cut_.key_columns[key]);
  }
  feed_typed(std::move(*piece));
}

std::optional<KeyGroupCut::Piece> KeyGroupCut::typed_piece(const RowSource& rows) {
  if (cut_.key_columns.empty() || !cut_.aligned || !ascending_) {
    feed_encoded(rows);
    return std::nullopt;
  }
  Piece piece;
  piece.first_row = cut_.rows;
  piece.rows = rows.row_count();
  for (const std::uint64_t column : cut_.key_columns) {
    const TableColumn* typed = rows.table_column(column);
    if (typed == nullptr || typed->size() < piece.rows) {
      // Cell by cell from here on; a key column past the fields is a cell
      // that cannot be read, and the encoded road clears the alignment.
      encode_fed_groups();
      feed_encoded(rows);
      return std::nullopt;
    }
    piece.keys.push_back(typed);
  }
  return piece;
}

void KeyGroupCut::feed_typed(Piece piece) {
  const std::uint64_t first = piece.first_row;
  const std::uint64_t rows = piece.rows;
  if (rows == 0) return;
  pieces_.push_back(std::move(piece));
  const Piece& here = pieces_.back();
  const std::vector<std::int8_t> orders = neighbour_orders(here.keys, rows);
  for (std::uint64_t row = 0; row < rows; ++row) {
    int order = orders[row];
    if (row == 0) {
      if (!open_) {
        open_ = true;
        open_first_row_ = first;
        continue;
      }
      // Pieces of no rows are never kept, so the piece before holds the
      // open group's last row.
      const Piece& before = pieces_[pieces_.size() - 2];
      order = compare_piece_rows(before.keys, before.rows - 1, here.keys, 0);
    }
    if (order == 0) continue;
    if (order > 0) {
      // The groups stop ascending: the rest of the rows are read by their
      // encoded keys.
      cut_.rows = first + row;
      const Piece rest = here;
      encode_fed_groups();
      feed_row_cut(cut_, rows - row, [&](std::uint64_t index, std::string& key) {
        append_piece_key(key, rest.keys, row + index);
        return true;
      });
      return;
    }
    close_ascending_group(first + row);
    open_ = true;
    open_first_row_ = first + row;
  }
  cut_.rows = first + rows;
}

void KeyGroupCut::close_ascending_group(std::uint64_t row) {
  if (!open_) return;
  open_ = false;
  QUELT_CHECK_LE(open_first_row_, row, "a group ends after it starts");
  const std::uint64_t size = row - open_first_row_;
  if (cut_.current_chunk_rows > 0 && cut_.chunk_size < cut_.current_chunk_rows + size) {
    cut_.boundaries.push_back(open_first_row_);
    cut_.current_chunk_rows = 0;
  }
  cut_.current_chunk_rows += size;
}

void KeyGroupCut::encode_fed_groups() {
  if (!ascending_) return;
  ascending_ = false;
  std::string key;
  std::string last;
  bool any = false;
  for (const Piece& piece : pieces_) {
    for (std::uint64_t row = 0; row < piece.rows && piece.first_row + row < cut_.rows; ++row) {
      key.clear();
      append_piece_key(key, piece.keys, row);
      if (any && key == last) continue;
      // The groups ascended, so every closed key is new; the open group's
      // key is the last one read.
      if (any) cut_.closed_keys.insert(last);
      last.swap(key);
      any = true;
    }
  }
  if (open_) {
    QUELT_CHECK(any, "an open group has rows");
    cut_.pending.emplace();
    cut_.pending->key = std::move(last);
    cut_.pending->first_row = open_first_row_;
    cut_.open = true;
    open_ = false;
  }
  pieces_.clear();
}

void KeyGroupCut::feed_encoded(const RowSource& rows) {
  const std::vector<std::uint64_t> key_columns = cut_.key_columns;
  feed_row_cut(cut_, rows.row_count(), [&](std::uint64_t index, std::string& key) {
    for (const std::uint64_t column : key_columns) {
      const auto cell = rows.read_cell(index, column);
      if (!cell) return false;
      // The strict form keeps a float apart from an int of the same value
      // and folds -0.0 into 0.0.
      append_key_scalar(key, *cell, true);
    }
    return true;
  });
}

std::optional<std::vector<RowRange>> KeyGroupCut::chunks() && {
  if (ascending_) close_ascending_group(cut_.rows);
  pieces_.clear();
  return cut_row_chunks(std::move(cut_));
}

}  // namespace quelt
