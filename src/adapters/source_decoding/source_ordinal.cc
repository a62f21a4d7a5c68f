/*
 * Appends the generated position column to a decoded table. The name and budgets are checked
 * before the column is built, so a refused table costs no position values, and each refusal is
 * mapped to an InputShapeFailure.
 */
#include "adapters/source_decoding/source_ordinal.h"

#include "core/column_table/column_table_build.h"
#include "core/column_table/table_shape.h"
#include "core/internal_error.h"
#include "core/source_declaration/source_declaration.h"

namespace quelt {

// With first_row 1000 and count 3 the values are 1001, 1002 and 1003.
TableColumn build_source_position_column(std::uint64_t first_row, std::uint64_t count) {
  IntValues values;
  values.values.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t position = 0;
    // The unsigned addition is tested first, so a wrapped sum can't pass as a small position.
    // INT64_MAX itself is refused; the largest position accepted is one below it.
    if (__builtin_add_overflow(first_row, i + 1, &position) ||
        position >= static_cast<std::uint64_t>(INT64_MAX)) {
      internal_error("admitted source position");
    }
    values.values.push_back(static_cast<std::int64_t>(position));
  }
  return TableColumn(std::move(values));
}

std::expected<ColumnTable, InputShapeFailure> admit_input_table_shape(
    const SourceDeclaration& declaration, ColumnTable table, std::uint64_t first_row) {
  if (!declaration.ordinal) return table;
  auto shape = check_table_shape(table.fields(), table.rows(), *declaration.ordinal);
  if (!shape) {
    if (auto* limit = std::get_if<LimitExceeded>(&shape.error())) {
      return std::unexpected(input_shape_failure::Limit{std::move(*limit)});
    }
    if (std::holds_alternative<table_shape_refusal::Duplicate>(shape.error())) {
      return std::unexpected(input_shape_failure::Collision{});
    }
    // Refusals other than a budget or a duplicate all become InvalidName.
    return std::unexpected(input_shape_failure::InvalidName{});
  }
  auto extended = append_table_column(table, std::move(shape->columns),
                                      build_source_position_column(first_row, table.rows()));
  if (!extended) return std::unexpected(input_shape_failure::Table{std::move(extended.error())});
  return std::move(*extended);
}

}  // namespace quelt
