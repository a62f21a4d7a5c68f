// The shape of a decoded input extended by its `ordinal` field: the record
// position the engine adds to every record of an input that names one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/column_table/columns.h"
#include "core/limit_exceeded.h"

namespace quelt {

struct TableShape {
  std::vector<ColumnField> columns;
  std::uint64_t rows = 0;
  friend bool operator==(const TableShape&, const TableShape&) = default;
};

namespace table_shape_refusal {
// The ordinal name is already a column of the table.
struct Duplicate {
  friend bool operator==(const Duplicate&, const Duplicate&) = default;
};
// The ordinal name is empty (no position), or the extended column list has
// an empty or repeated name at `position`.
struct InvalidName {
  std::optional<std::uint64_t> position;
  friend bool operator==(const InvalidName&, const InvalidName&) = default;
};
}  // namespace table_shape_refusal

// A table limit ("columns", "table_rows" or "table_cells") comes as
// LimitExceeded; a column count that would overflow carries no amount.
using TableShapeRefusal =
    std::variant<LimitExceeded, table_shape_refusal::Duplicate, table_shape_refusal::InvalidName>;

// The columns followed by the ordinal field (an int), within the table
// limits; the first refusal in the order name, duplicate, limits, names.
std::expected<TableShape, TableShapeRefusal> check_table_shape(std::span<const ColumnField> columns,
                                                               std::uint64_t rows,
                                                               std::string_view ordinal_name);

}  // namespace quelt
