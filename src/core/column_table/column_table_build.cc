/*
 * Turns cells, finished columns or another table's parts into a column table. Columns are filled
 * while still mutable, then moved behind shared pointers to const, and new_column_table makes the
 * last checks and builds the result. Functions that start from an existing table copy pointers
 * wherever a column stays as it was, and write new storage only for sliced rows or rewritten
 * texts. Text size is checked here where cells are appended row by row, and again for a reader's
 * builder, before the table is made.
 */
#include "core/column_table/column_table_build.h"

#include <string_view>
#include <unordered_set>

#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

// Whether a text column maps onto Arrow Utf8 offsets.
bool text_fits_utf8_offsets(const Text& text) {
  // The span runs from the first offset to the last, so it counts the bytes of the whole column.
  // The comparison is strict because the largest signed 32-bit offset is 2^31 - 1: a column of
  // exactly 2^31 bytes does not fit.
  return text_byte_span(text.offsets, 0, text.size()) < kTextColumnByteLimit;
}

std::optional<ColumnTableError> first_oversized_text(std::span<const TableColumn> columns) {
  for (const TableColumn& column : columns) {
    if (column.kind() == ColumnKind::Str && !text_fits_utf8_offsets(column.text())) {
      return column_table_error::Representation{};
    }
  }
  return std::nullopt;
}

std::vector<SharedColumn> share_columns(std::vector<TableColumn> columns) {
  std::vector<SharedColumn> shared;
  shared.reserve(columns.size());
  for (TableColumn& column : columns) {
    // The vector came in by value, so each column's storage moves into its shared object and no
    // cell is copied.
    shared.push_back(std::make_shared<const TableColumn>(std::move(column)));
  }
  return shared;
}

}  // namespace

std::optional<ColumnNameError> check_unique_names(std::span<const std::string_view> names) {
  // The set holds views, not copies, so the names must stay alive for the length of the call.
  std::unordered_set<std::string_view> seen;
  seen.reserve(names.size());
  for (std::size_t position = 0; position < names.size(); ++position) {
    if (names[position].empty()) return column_name_error::EmptyName{position};
    // insert reports false when an equal name is already there. For "a", "b", "a" the third insert
    // fails and the error carries position 2, the repeat rather than the first use.
    if (!seen.insert(names[position]).second) return column_name_error::DuplicateName{position};
  }
  return std::nullopt;
}

std::optional<ColumnNameError> check_unique_column_names(std::span<const ColumnField> fields) {
  std::vector<std::string_view> names;
  names.reserve(fields.size());
  for (const ColumnField& field : fields) names.push_back(field.name);
  return check_unique_names(names);
}

std::expected<ColumnTable, ColumnTableError> build_column_table(
    std::vector<ColumnField> fields, std::span<const std::vector<OwnedCell>> rows) {
  if (auto limit = check_table_budgets(fields.size(), rows.size())) {
    return std::unexpected(column_table_error::Limit{std::move(*limit)});
  }
  std::vector<SharedColumn> columns;
  columns.reserve(fields.size());
  for (std::size_t field = 0; field < fields.size(); ++field) {
    TableColumn column(fields[field].kind);
    for (const std::vector<OwnedCell>& row : rows) {
      // A row shorter than the field list fails here before it is indexed; cells beyond the last
      // field are never looked at.
      QUELT_CHECK_LT(field, row.size(), "validated coordinate");
      push_table_cell(column, borrow_cell(row[field]));
    }
    // Tested after each column, so an oversized text ends the build before later columns are
    // filled.
    if (column.kind() == ColumnKind::Str && !text_fits_utf8_offsets(column.text())) {
      return std::unexpected(column_table_error::Representation{});
    }
    columns.push_back(std::make_shared<const TableColumn>(std::move(column)));
  }
  return new_column_table(std::move(fields), std::move(columns), rows.size());
}

std::expected<ColumnTable, ColumnTableError> column_table_from_owned_columns(
    std::vector<ColumnField> fields, std::vector<TableColumn> columns, std::uint64_t rows) {
  return new_column_table(std::move(fields), share_columns(std::move(columns)), rows);
}

std::expected<ColumnTable, ColumnTableError> column_table_from_column_results(
    const ColumnTable& source, std::vector<ColumnField> fields,
    std::span<const std::uint64_t> positions) {
  std::vector<SharedColumn> columns;
  columns.reserve(positions.size());
  for (const std::uint64_t position : positions) {
    // columns() restores released columns first, so the pointers shared below are real columns,
    // not null. A position may occur twice: {2, 0, 2} shares column 2 under two fields.
    if (position >= source.columns().size()) {
      return std::unexpected(column_table_error::InvalidTable{});
    }
    columns.push_back(source.columns()[position]);
  }
  return new_column_table(std::move(fields), std::move(columns), source.rows());
}

std::vector<TableColumn> copy_column_rows(const ColumnTable& table, std::uint64_t start,
                                          std::uint64_t end) {
  std::vector<TableColumn> columns = new_columns_for_fields(table.fields());
  for (std::uint64_t column = 0; column < columns.size(); ++column) {
    for (std::uint64_t row = start; row < end; ++row) {
      const auto cell = read_table_cell(table, row, column);
      // The caller keeps `end` within the table, as slice_column_table does before it calls. With
      // start at or past end no cell is read and the columns come back empty.
      QUELT_CHECK(cell.has_value(), "a record of the table");
      push_table_cell(columns[column], *cell);
    }
  }
  return columns;
}

std::expected<ColumnTable, ColumnTableError> slice_column_table(const ColumnTable& table,
                                                                std::uint64_t start,
                                                                std::uint64_t end) {
  if (end > table.rows()) return std::unexpected(column_table_error::InvalidTable{});
  // The subtraction is unsigned and would wrap for a reversed range. Start 2 and end 5 give 3
  // rows; start 7 and end 3 give 0, matching the copy loop, which then does not run.
  const std::uint64_t rows = end > start ? end - start : 0;
  return column_table_from_owned_columns(table.fields(), copy_column_rows(table, start, end), rows);
}

std::expected<ColumnTable, ColumnTableError> append_table_column(const ColumnTable& table,
                                                                 std::vector<ColumnField> fields,
                                                                 TableColumn column) {
  // Copies the list of pointers only; the given table keeps its own list and both share the
  // columns.
  std::vector<SharedColumn> columns = table.columns();
  columns.push_back(std::make_shared<const TableColumn>(std::move(column)));
  return new_column_table(std::move(fields), std::move(columns), table.rows());
}

std::optional<Text> empty_text_to_missing(const Text& column, bool keep) {
  if (keep) return std::nullopt;
  const auto is_present_empty = [&](std::uint64_t entry) {
    // A missing entry also has two equal offsets, so only the presence bit tells it from an empty
    // text.
    return column.offsets[entry] == column.offsets[entry + 1] && is_present(column.validity, entry);
  };
  // A first pass that only looks, so a column without present empty texts costs no new storage.
  bool any = false;
  for (std::uint64_t entry = 0; entry < column.size() && !any; ++entry) {
    any = is_present_empty(entry);
  }
  if (!any) return std::nullopt;
  Text rebuilt;
  rebuilt.offsets.reserve(column.offsets.size());
  rebuilt.bytes.reserve(column.bytes.size());
  for (std::uint64_t entry = 0; entry < column.size(); ++entry) {
    const std::optional<std::string_view> text = text_cell_at(column, entry);
    // For "a", "", missing, "b" the offsets stay 0, 1, 1, 1, 2 and only the second entry's
    // presence bit changes.
    push_text_cell(rebuilt, text && !text->empty() ? text : std::nullopt);
  }
  return rebuilt;
}

std::expected<std::optional<ColumnTable>, ColumnTableError> apply_empty_string_policy(
    const ColumnTable& table, EmptyStringPolicy policy) {
  const bool keep = policy == EmptyStringPolicy::Present;
  std::vector<SharedColumn> columns = table.columns();
  bool changed = false;
  for (SharedColumn& column : columns) {
    if (column->kind() != ColumnKind::Str) continue;
    if (std::optional<Text> rebuilt = empty_text_to_missing(column->text(), keep)) {
      // Replaces the pointer in the local list; the column that the given table holds is not
      // touched.
      column = std::make_shared<const TableColumn>(std::move(*rebuilt));
      changed = true;
    }
  }
  if (!changed) return std::optional<ColumnTable>();
  QUELT_ASSIGN_OR_RETURN(ColumnTable rebuilt,
                         new_column_table(table.fields(), std::move(columns), table.rows()));
  return std::optional<ColumnTable>(std::move(rebuilt));
}

std::expected<ColumnTable, FinishRowTableError> finish_row_table(RowTableBuilder builder) {
  // The order of these checks decides which error is returned when several apply. The columns are
  // still owned here, so they can be examined before they are moved.
  if (builder.rows_appended != builder.rows_declared) {
    return std::unexpected(DeclaredRowsMismatch{builder.rows_declared, builder.rows_appended});
  }
  if (auto oversized = first_oversized_text(builder.columns)) {
    return std::unexpected(std::move(*oversized));
  }
  if (check_unique_column_names(builder.fields)) {
    // The position and reason found by the name check are dropped; a table error has no place for
    // them.
    return std::unexpected(ColumnTableError(column_table_error::InvalidTable{}));
  }
  auto table = column_table_from_owned_columns(std::move(builder.fields),
                                               std::move(builder.columns), builder.rows_appended);
  // The error types differ, so the result is unpacked and the table error wrapped into the wider
  // variant.
  if (!table) return std::unexpected(std::move(table).error());
  return std::move(*table);
}

}  // namespace quelt
