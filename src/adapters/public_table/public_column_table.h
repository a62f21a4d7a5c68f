// Public tables back into column tables: the ODM XML reader builds its item
// table as a public table and hands it on as a column table.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "adapters/public_table/public_table.h"
#include "core/column_table/column_table.h"

namespace quelt {

// The field of a column: the kinds Str, Int, Float, Date and DateTime keep
// their kind; a list column is InvalidColumn.
std::expected<ColumnField, ColumnTableError> public_field_kind(const PublicTable& table,
                                                               std::size_t column);

// Day counts become dates and second counts date-times; a value outside the
// years 1 to 9999 is InvalidValue naming its batch, the column and the row
// within the batch; a text column of 2^31 bytes or more, over all batches, is
// Representation. Float values are admitted as new_column_table does.
std::expected<TableColumn, ColumnTableError> public_column_to_table_column(
    const PublicColumn& column, std::span<const std::uint64_t> batches, std::uint64_t index);

// Checks, first failure returned: list columns, field names (non-empty and
// unique), the table budgets, then the values.
std::expected<ColumnTable, ColumnTableError> column_table_from_public_table(
    const PublicTable& table);
// As above; the text and integer columns of a table held only here are
// moved rather than copied.
std::expected<ColumnTable, ColumnTableError> column_table_from_public_table(PublicTable&& table);

}  // namespace quelt
