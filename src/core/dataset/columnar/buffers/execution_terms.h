// The terms a columnar execution failure is stated in: an output row's key
// and the resources that limits count. Apart from the failure's forms, so
// that execution_error.h and execution_failure.h can both declare with them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/value/owned_cell.h"

namespace quelt {

// The key cells of an output row, in key order.
using RowKey = std::vector<OwnedCell>;

// The resources that limits count.
enum class LimitResource : std::uint8_t {
  Rows = 0,           // rows of one input table
  Cells = 1,          // rows x columns of one input table
  Columns = 2,        // columns of one input table
  Sources = 3,        // input tables of the run
  OutputRows = 4,
  OutputCells = 5,
  OutputColumns = 6,
};
// "rows", "cells", "columns", "sources", "output_rows", "output_cells",
// "output_columns".
std::string_view limit_resource_name(LimitResource resource);

}  // namespace quelt
