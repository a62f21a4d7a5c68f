/*
 * Builds the column list of a table with its ordinal field added last, or returns the first
 * refusal. Checks that need no copy of the columns run first, so a table over its limits is
 * refused before the new list is allocated.
 */
#include "core/column_table/table_shape.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/column_table/column_table_build.h"

namespace quelt {

std::expected<TableShape, TableShapeRefusal> check_table_shape(std::span<const ColumnField> columns,
                                                               std::uint64_t rows,
                                                               std::string_view ordinal_name) {
  if (ordinal_name.empty()) return std::unexpected(table_shape_refusal::InvalidName{});
  if (std::any_of(columns.begin(), columns.end(),
                  [ordinal_name](const ColumnField& field) { return field.name == ordinal_name; })) {
    return std::unexpected(table_shape_refusal::Duplicate{});
  }
  // Adding one to this count would wrap to 0, and the budgets would be checked for no columns.
  if (columns.size() == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(LimitExceeded{kColumnsResource, kColumnsLimit, std::nullopt});
  }
  const std::uint64_t extended = columns.size() + 1;
  // The ordinal counts against the limits: 3 columns are checked as 4.
  if (auto limit = check_table_budgets(extended, rows)) return std::unexpected(std::move(*limit));
  TableShape shape;
  shape.rows = rows;
  shape.columns.reserve(extended);
  shape.columns.assign(columns.begin(), columns.end());
  shape.columns.push_back(ColumnField{std::string(ordinal_name), ColumnKind::Int});
  // The ordinal is known here to be non-empty and unlike every input column, so an empty or
  // repeated name found now belongs to the input.
  if (const std::optional<ColumnNameError> refused = check_unique_column_names(shape.columns)) {
    return std::unexpected(table_shape_refusal::InvalidName{column_name_error_position(*refused)});
  }
  return shape;
}

}  // namespace quelt
