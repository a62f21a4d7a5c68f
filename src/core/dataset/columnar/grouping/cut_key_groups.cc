#include "core/dataset/columnar/grouping/cut_key_groups.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/dataset/row_cut.h"

namespace quelt {

void track_cut_key_groups(RowCut& cut, const RowSource& rows) {
  const std::vector<std::uint64_t> key_columns = cut.key_columns;
  feed_row_cut(cut, rows.row_count(), [&](std::uint64_t row, std::string& key) {
    for (const std::uint64_t column : key_columns) {
      const auto cell = rows.read_cell(row, column);
      if (!cell) return false;
      // The strict form keeps a float apart from an int of the same value
      // and folds -0.0 into 0.0.
      append_key_scalar(key, *cell, true);
    }
    return true;
  });
}

}  // namespace quelt
