#pragma once

#include "core/column_table/columns.h"
#include "core/value/value_enums.h"

namespace quelt {

// The column-table kind that holds the values of a declared column type.
ColumnKind column_kind_of(ColumnType type);

}  // namespace quelt
