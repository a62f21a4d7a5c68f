// The generated source-record ordinal: the position of every record of an
// input counted from 1, appended as the input's last column under the name
// the input declares.
#pragma once

#include <cstdint>
#include <expected>

#include "core/column_table/column_table.h"

namespace quelt {

struct SourceDeclaration;

// Positions first_row + 1 up to first_row + count, with no missing entry.
TableColumn build_source_position_column(std::uint64_t first_row, std::uint64_t count);

namespace input_shape_failure {
struct Limit {
  LimitExceeded limit;
};
// The ordinal name equals a column's name.
struct Collision {};
// The ordinal name is empty, or the extended list has an empty or
// repeated name.
struct InvalidName {};
struct Table {
  ColumnTableError error;
};
}  // namespace input_shape_failure

using InputShapeFailure =
    std::variant<input_shape_failure::Limit, input_shape_failure::Collision,
                 input_shape_failure::InvalidName, input_shape_failure::Table>;

// Without a declared ordinal the table unchanged; with one, the table with
// the position column (positions from first_row + 1) appended last, within
// the table budgets.
std::expected<ColumnTable, InputShapeFailure> admit_input_table_shape(
    const SourceDeclaration& declaration, ColumnTable table, std::uint64_t first_row);

}  // namespace quelt
