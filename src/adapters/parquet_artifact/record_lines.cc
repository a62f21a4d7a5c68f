/*
 * Renders a table as text, one JSON array for the selected column names and then one per row. The
 * two public functions differ only in how they read a cell and count rows; each wraps its reader
 * in a lambda and hands it to one shared template. That template checks the selection, then the
 * budgets, and only then builds lines. The first cell that can't be read or rendered ends the call
 * with an error, and the lines built so far are dropped.
 */
#include "adapters/parquet_artifact/record_lines.h"

#include <charconv>
#include <cmath>

#include "adapters/json_wire/report_json.h"
#include "core/value/iso_date.h"
#include "core/value/number_text.h"

namespace quelt {
namespace {

std::expected<void, RecordLinesError> append_record_cell(std::string& line, const CellRef& cell) {
  switch (cell_kind(cell)) {
    case CellKind::Missing:
      line.append("null");
      return {};
    case CellKind::Str:
      write_ascii_json_string(line, std::get<std::string_view>(cell));
      return {};
    case CellKind::Int: {
      char digits[24];
      // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 always suffice
      // and the error code needs no check. No terminator is written, hence the append up to
      // result.ptr.
      const auto result = std::to_chars(digits, digits + sizeof(digits), std::get<std::int64_t>(cell));
      line.append(digits, result.ptr);
      return {};
    }
    case CellKind::Float: {
      const double value = std::get<double>(cell);
      // JSON has no spelling for NaN or infinity, so one such cell refuses the whole rendering.
      if (!std::isfinite(value)) return std::unexpected(UnsupportedCell{});
      line.append(canonical_float_text(value));
      return {};
    }
    case CellKind::Bool:
      return std::unexpected(UnsupportedCell{});
    case CellKind::Date:
      line.push_back('"');
      append_iso_date(std::get<CalendarDate>(cell), line);
      line.push_back('"');
      return {};
    case CellKind::DateTime:
      line.push_back('"');
      append_iso_datetime(std::get<DateTime>(cell), line);
      line.push_back('"');
      return {};
  }
  return {};
}

template <class Table, class ReadCell>
std::expected<std::vector<std::string>, RecordLinesError> render_record_lines(
    const Table& table, std::uint64_t table_rows, std::span<const std::uint64_t> selection,
    std::uint64_t range_rows, const ReadCell& read) {
  // Must come first: the selected positions index table.columns directly when the header is built.
  if (!valid_output_selection(selection, table.columns.size(), true)) {
    return std::unexpected(InvalidSelection{});
  }
  // With 5,000 table rows, a range of 1,000 is budgeted as 1,000; a range of 0 or 9,000 is
  // budgeted as 5,000.
  const std::uint64_t budget_rows =
      range_rows > 0 && range_rows < table_rows ? range_rows : table_rows;
  if (std::optional<LimitExceeded> limit = check_table_budgets(selection.size(), budget_rows)) {
    return std::unexpected(std::move(*limit));
  }
  std::vector<std::string> lines;
  // One extra slot for the header line.
  lines.reserve(table_rows + 1);
  std::string header = "[";
  for (std::size_t column_idx = 0; column_idx < selection.size(); ++column_idx) {
    if (column_idx > 0) header.append(", ");
    write_ascii_json_string(header, table.columns[selection[column_idx]].name);
  }
  header.push_back(']');
  lines.push_back(std::move(header));
  for (std::uint64_t row = 0; row < table_rows; ++row) {
    std::string line = "[";
    for (std::size_t column_idx = 0; column_idx < selection.size(); ++column_idx) {
      if (column_idx > 0) line.append(", ");
      const std::expected<CellRef, OutOfBounds> cell = read(row, selection[column_idx]);
      if (!cell) return std::unexpected(cell.error());
      if (auto appended = append_record_cell(line, *cell); !appended) {
        return std::unexpected(std::move(appended).error());
      }
    }
    line.push_back(']');
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

std::expected<std::vector<std::string>, RecordLinesError> table_record_lines(
    const OutputTable& table, std::span<const std::uint64_t> selection, std::uint64_t range_rows) {
  const auto read = [&table](std::uint64_t row, std::uint64_t column) {
    return read_output_cell(table, row, column);
  };
  return render_record_lines(table, table.rows, selection, range_rows, read);
}

std::expected<std::vector<std::string>, RecordLinesError> row_record_lines(
    const RowTable& table, std::span<const std::uint64_t> selection, std::uint64_t range_rows) {
  const auto read = [&table](std::uint64_t row, std::uint64_t column) {
    return read_row_table_cell(table, row, column);
  };
  return render_record_lines(table, table.rows.size(), selection, range_rows, read);
}

}  // namespace quelt
