/*
 * Builds test tables from owned cells in two layouts, one buffer per column or one cell list per
 * row, and generates seeded pseudo-random columns to fill them. Passing the same columns to both
 * builders gives tables with the same cells. The generator takes its draws from a single engine,
 * so adding or removing a draw changes the values that follow.
 */
#include "support/output_tables.h"

#include <bit>
#include <cmath>
#include <random>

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
    // The rows only grow, so the first column normally creates them and the later ones append.
    // Equal column lengths keep each cell at its column's position.
    if (table.rows.size() < column.cells.size()) table.rows.resize(column.cells.size());
    for (std::size_t row_idx = 0; row_idx < column.cells.size(); ++row_idx) {
      table.rows[row_idx].push_back(column.cells[row_idx]);
    }
  }
  return table;
}

std::vector<TestColumn> varied_output_columns(std::uint64_t rows, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const char* texts[] = {"CDISCPILOT01", "", "a,b", "say \"hi\"", "two\nlines", "caf\xC3\xA9", "x"};
  std::vector<TestColumn> columns = {
      {"s", ColumnType::Str, {}},  {"i", ColumnType::Int, {}},      {"f", ColumnType::Float, {}},
      {"d", ColumnType::Date, {}}, {"t", ColumnType::DateTime, {}}, {"none", ColumnType::Str, {}},
  };
  for (std::uint64_t row = 0; row < rows; ++row) {
    // One draw decides for the whole row, so in about one row of seven all cells are missing
    // together.
    const bool missing = random() % 7 == 0;
    const auto cell_or_missing = [missing](OwnedCell cell) {
      return missing ? OwnedCell(Missing{}) : cell;
    };
    // The cell is drawn before the lambda can discard it, so a missing row uses up its draws like
    // any other.
    columns[0].cells.push_back(cell_or_missing(std::string(texts[random() % 7])));
    columns[1].cells.push_back(
        cell_or_missing(static_cast<std::int64_t>(random()) >> (random() % 64)));
    double value = 0;
    switch (random() % 4) {
      case 0:
        value = std::bit_cast<double>(random());
        // Random bits can also form a NaN or an infinity; those become 0.5, so the column stays
        // finite.
        if (!std::isfinite(value)) value = 0.5;
        break;
      case 1:
        value = static_cast<double>(static_cast<std::int64_t>(random() % 100'000)) / 100;
        break;
      case 2:
        // Whole numbers below a million are scaled by powers of two from -60 to 59.
        value = std::ldexp(static_cast<double>(random() % 1'000'000),
                           static_cast<int>(random() % 120) - 60);
        break;
      default:
        // Odd rows get negative zero, which compares equal to zero but has other bits.
        value = row % 2 ? -0.0 : 1e-7;
        break;
    }
    columns[2].cells.push_back(cell_or_missing(value));
    const CalendarDate date{static_cast<std::uint16_t>(1 + random() % 9999),
                            static_cast<std::uint8_t>(1 + random() % 12),
                            static_cast<std::uint8_t>(1 + random() % 28)};
    columns[3].cells.push_back(cell_or_missing(date));
    columns[4].cells.push_back(cell_or_missing(DateTime{
        date, static_cast<std::uint8_t>(random() % 24), static_cast<std::uint8_t>(random() % 60),
        static_cast<std::uint8_t>(random() % 60)}));
    columns[5].cells.push_back(Missing{});
  }
  return columns;
}

}  // namespace quelt::testing
