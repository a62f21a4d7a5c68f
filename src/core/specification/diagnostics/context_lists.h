// The context lists of a failed allowed-values verification: the key values
// of each failing row as a map by key column name, and the failing values.
#pragma once

#include <span>
#include <string_view>

#include "core/diagnostic/cell_context.h"
#include "core/diagnostic/context_value.h"
#include "core/value/owned_cell.h"

namespace quelt {

// One map per failing row, in row order: the i-th key column name with the
// row's i-th key value, as far as both lists go; of one name repeated, the
// last value stays.
ContextList row_key_context_maps(std::span<const std::span<const OwnedCell>> rows,
                                 std::span<const std::string_view> key_names);

// One entry per failing value, in order.
ContextList cell_context_values(std::span<const OwnedCell> values);

}  // namespace quelt
