// Output tables for the artifact writers' tests, built from owned cells.
#pragma once

#include <string>
#include <vector>

#include "adapters/output_table/output_table.h"
#include "core/value/owned_cell.h"

namespace quelt::testing {

// One column of an output table: its declared type and its cells.
struct TestColumn {
  std::string name;
  ColumnType type = ColumnType::Str;
  std::vector<OwnedCell> cells;
};

// The columns must hold equally many cells; the table's rows are that count
// (0 without columns).
OutputTable output_table_of(const std::vector<TestColumn>& columns);

// The same cells row by row.
RowTable row_table_of(const std::vector<TestColumn>& columns);

// Columns of every type over `rows` rows, drawn from `seed`: texts that need
// quotes or are empty, floats of every magnitude, calendar edges, missing
// cells here and there, and a column with no cell at all.
std::vector<TestColumn> varied_output_columns(std::uint64_t rows, std::uint64_t seed);

}  // namespace quelt::testing
