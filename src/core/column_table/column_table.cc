#include "core/column_table/column_table.h"

#include <cmath>

#include "core/internal_error.h"

namespace quelt {
namespace {

bool holds_non_finite_entry(const FloatValues& values) {
  for (std::uint64_t entry = 0; entry < values.values.size(); ++entry) {
    if (!std::isfinite(values.values[entry]) && is_present(values.validity, entry)) return true;
  }
  return false;
}

}  // namespace

ColumnTable::ColumnTable(std::vector<ColumnField> fields, std::vector<SharedColumn> columns,
                         std::uint64_t rows)
    : fields_(std::move(fields)), columns_(std::move(columns)), rows_(rows) {}

const TableColumn& ColumnTable::column(std::uint64_t index) const {
  QUELT_CHECK_LT(index, columns_.size(), "a column index lies within its table");
  return *columns_[index];
}

std::expected<ColumnTable, ColumnTableError> new_column_table(std::vector<ColumnField> fields,
                                                              std::vector<SharedColumn> columns,
                                                              std::uint64_t rows) {
  if (auto limit = check_table_budgets(fields.size(), rows)) {
    return std::unexpected(column_table_error::Limit{std::move(*limit)});
  }
  if (columns.size() != fields.size()) return std::unexpected(column_table_error::InvalidTable{});
  for (std::uint64_t index = 0; index < columns.size(); ++index) {
    const SharedColumn& column = columns[index];
    QUELT_CHECK(column != nullptr, "a table column is present");
    if (column->kind() != fields[index].kind || column->size() != rows) {
      return std::unexpected(column_table_error::InvalidColumn{index});
    }
    if (column->kind() == ColumnKind::Float && holds_non_finite_entry(column->floats())) {
      columns[index] =
          std::make_shared<const TableColumn>(admit_float_column(column->floats(), 0, rows));
    }
  }
  return ColumnTable(std::move(fields), std::move(columns), rows);
}

std::expected<CellRef, OutOfBounds> read_table_cell(const ColumnTable& table, std::uint64_t row,
                                                    std::uint64_t column) {
  if (row >= table.rows() || column >= table.columns().size()) {
    return std::unexpected(OutOfBounds{row, column});
  }
  const TableColumn& storage = table.column(column);
  switch (storage.kind()) {
    case ColumnKind::Str: {
      const auto text = text_cell_at(storage.text(), row);
      return text ? CellRef(*text) : CellRef(Missing{});
    }
    case ColumnKind::Int: {
      const auto value = value_cell_at(storage.ints(), row);
      return value ? CellRef(*value) : CellRef(Missing{});
    }
    case ColumnKind::Float: {
      const auto value = value_cell_at(storage.floats(), row);
      if (!value) return CellRef(Missing{});
      QUELT_CHECK(std::isfinite(*value), "admitted finite");
      return CellRef(*value);
    }
    case ColumnKind::Date: {
      const auto& entry = storage.dates()[row];
      return entry ? CellRef(*entry) : CellRef(Missing{});
    }
    case ColumnKind::DateTime: {
      const auto& entry = storage.datetimes()[row];
      return entry ? CellRef(*entry) : CellRef(Missing{});
    }
  }
  internal_error("a column kind is one of five");
}

FloatValues admit_float_column(const FloatValues& values, std::uint64_t start, std::uint64_t end) {
  QUELT_CHECK_LE(end, values.values.size(), "a float range lies within its column");
  FloatValues admitted;
  if (end <= start) return admitted;
  admitted.values.reserve(end - start);
  for (std::uint64_t entry = start; entry < end; ++entry) {
    const double value = values.values[entry];
    const bool keep = is_present(values.validity, entry) && std::isfinite(value);
    push_float_cell(admitted, keep ? std::optional(value) : std::nullopt);
  }
  return admitted;
}

}  // namespace quelt
