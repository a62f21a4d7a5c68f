// The ways of making a column table: from rows of cells, from columns, from
// chosen columns or rows of another table, by adding a column, by applying
// an input's empty-string setting, and by finishing a table a reader filled
// row by row. Each ends in new_column_table; unchanged columns are shared.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/column_table/column_name_error.h"
#include "core/column_table/column_table.h"

namespace quelt {

// The first entry with an empty name, or the first whose name repeats an
// earlier one byte for byte; none when every name is its own. The first
// failing entry decides.
std::optional<ColumnNameError> check_unique_names(std::span<const std::string_view> names);
std::optional<ColumnNameError> check_unique_column_names(std::span<const ColumnField> fields);

// One column per field, cell j of each row appended by the field's kind (a
// cell of another kind, or a Bool, becomes a missing entry). The budgets are
// checked on the row count before any cell is read; a text column of 2^31
// bytes or more is refused. Every row holds a cell per field.
std::expected<ColumnTable, ColumnTableError> build_column_table(
    std::vector<ColumnField> fields, std::span<const std::vector<OwnedCell>> rows);

std::expected<ColumnTable, ColumnTableError> column_table_from_owned_columns(
    std::vector<ColumnField> fields, std::vector<TableColumn> columns, std::uint64_t rows);

// The source's columns at `positions`, shared, under the new fields.
std::expected<ColumnTable, ColumnTableError> column_table_from_column_results(
    const ColumnTable& source, std::vector<ColumnField> fields,
    std::span<const std::uint64_t> positions);

// Rows [start, end) as a table of their own (no rows when end is before
// start); an end beyond the table is InvalidTable.
std::expected<ColumnTable, ColumnTableError> slice_column_table(const ColumnTable& table,
                                                                std::uint64_t start,
                                                                std::uint64_t end);
std::vector<TableColumn> copy_column_rows(const ColumnTable& table, std::uint64_t start,
                                          std::uint64_t end);

// The table's columns, shared, and `column` last, under the caller's
// extended field list.
std::expected<ColumnTable, ColumnTableError> append_table_column(const ColumnTable& table,
                                                                 std::vector<ColumnField> fields,
                                                                 TableColumn column);

// An input's `empty_string` setting: "missing" (the default) or "present".
enum class EmptyStringPolicy : std::uint8_t { Missing, Present };

// Under "missing", present empty texts become missing entries. Nothing when
// no column changes, and the caller keeps its table.
std::expected<std::optional<ColumnTable>, ColumnTableError> apply_empty_string_policy(
    const ColumnTable& table, EmptyStringPolicy policy);
// Nothing when `keep` or when no entry is a present empty text; otherwise
// the column with those entries missing.
std::optional<Text> empty_text_to_missing(const Text& column, bool keep);

// What a reader that appends whole rows holds when it is done.
struct RowTableBuilder {
  std::vector<ColumnField> fields;
  std::vector<TableColumn> columns;
  std::uint64_t rows_appended = 0;
  std::uint64_t rows_declared = 0;
};

// The document promised another number of rows than the reader found: the
// reader's own failure, not a table error.
struct DeclaredRowsMismatch {
  std::uint64_t declared = 0;
  std::uint64_t appended = 0;
  friend bool operator==(const DeclaredRowsMismatch&, const DeclaredRowsMismatch&) = default;
};
using FinishRowTableError = std::variant<DeclaredRowsMismatch, ColumnTableError>;

// Checks the row count against the declared one, then the text sizes, then
// the field names, then builds the table.
std::expected<ColumnTable, FinishRowTableError> finish_row_table(RowTableBuilder builder);

}  // namespace quelt
