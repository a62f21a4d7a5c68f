#include "support/output_tables.h"

#include "support/column_cells.h"

namespace quelt::testing {

OutputTable output_table_of(const std::vector<TestColumn>& columns) {
  OutputTable table;
  for (const TestColumn& column : columns) {
    table.columns.push_back(OutputColumn{column.name, column.type});
    table.buffers.push_back(buffer_of(column.cells));
    table.rows = column.cells.size();
  }
  return table;
}

RowTable row_table_of(const std::vector<TestColumn>& columns) {
  RowTable table;
  for (const TestColumn& column : columns) {
    table.columns.push_back(OutputColumn{column.name, column.type});
    if (table.rows.size() < column.cells.size()) table.rows.resize(column.cells.size());
    for (std::size_t row_idx = 0; row_idx < column.cells.size(); ++row_idx) {
      table.rows[row_idx].push_back(column.cells[row_idx]);
    }
  }
  return table;
}

}  // namespace quelt::testing
