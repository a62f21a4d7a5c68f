// A column table's rows in the cell notation of the independent readers
// (support/parquet_read_back.h), one text per row, each cell after a blank.
#pragma once

#include <string>
#include <vector>

#include "core/column_table/column_table.h"
#include "support/parquet_read_back.h"

namespace quelt::parquet::testing {

inline std::vector<std::string> table_rows(const ColumnTable& table) {
  std::vector<std::string> rows;
  for (std::uint64_t row = 0; row < table.rows(); ++row) {
    std::string text;
    for (std::uint64_t column = 0; column < table.fields().size(); ++column) {
      text += " " + ::quelt::testing::parquet_read_back_cell(*read_table_cell(table, row, column));
    }
    rows.push_back(text);
  }
  return rows;
}

}  // namespace quelt::parquet::testing
