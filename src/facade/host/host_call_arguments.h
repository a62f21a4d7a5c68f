// The arguments of one row of a project-function call over a frame, as the
// host port hands them to the host: one value per bound parameter, in
// parameter order, each borrowed from the frame and named by its
// parameter. Dates and date-times go over decoded, never in the frame's
// packed layout.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/value/owned_cell.h"

namespace quelt {

class ColumnBuffer;

// One bound argument of the call: its parameter name and its column.
struct ArgumentColumn {
  std::string_view name;
  const ColumnBuffer* cells = nullptr;
};

struct HostCallArgument {
  CellKind kind = CellKind::Missing;
  // Borrowed from the frame for the duration of one host call.
  CellRef value;
  std::string_view name;
};

// Replaces the contents of `out` with the row's arguments, in parameter
// order. A row outside a column is a broken invariant: callers ask only for
// rows of the frame the columns belong to. `out` keeps its capacity, so a
// caller that reserved room for every argument allocates nothing per row.
void gather_host_call_arguments(std::span<const ArgumentColumn> columns, std::uint64_t row,
                                std::vector<HostCallArgument>& out);

}  // namespace quelt
