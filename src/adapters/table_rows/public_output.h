// A run's tables handed to the host as public tables: the selected columns of
// an output table (or of a table held row by row), held to the public-table
// budgets and to the Arrow text offset limit, and cut into record batches of
// 65,536 rows.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "adapters/table_rows/rows_text.h"

namespace quelt {

class PublicTable;

// Rows per record batch of a run's public table.
inline constexpr std::uint64_t kPublicBatchRows = 65'536;

// The checks of output_public_table without building anything: the
// selected names (a position outside the columns, an empty or a repeated
// name is InvalidNames), then the budgets on the table's columns and the
// rows of one chunk (`chunk_size`, or every row when it is 0 or larger than
// the table), then the text bytes of every batch of every text column.
// Answers the selected names.
std::expected<std::vector<std::string>, TableRowsError> check_output_public_table(
    const OutputTable& table, std::span<const std::uint64_t> selection, std::uint64_t chunk_size);

// The selected columns in batches of 65,536 rows (one batch of 0 rows for an
// empty table). A cell that is not of its column's declared type, or that
// cannot be read, is Refused: the host never sees a value silently dropped.
std::expected<PublicTable, TableRowsError> output_public_table(
    const OutputTable& table, std::span<const std::uint64_t> selection, std::uint64_t chunk_size);

// The same checks and batches over a table held row by row.
std::expected<PublicTable, TableRowsError> row_table_public_table(
    const RowTable& table, std::span<const std::uint64_t> selection, std::uint64_t chunk_size);

}  // namespace quelt
