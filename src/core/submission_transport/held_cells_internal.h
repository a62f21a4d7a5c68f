// Walking the rows of one held column through its typed storage, for the
// passes that read every cell of an artifact.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/column_table/columns.h"
#include "core/value/owned_cell.h"

namespace quelt::held_cells {

// Calls visit(row, cell) for the rows [begin, end) of the column, which
// holds at least `end` entries, until it answers false; returns the row it
// stopped at, or `end`.
template <typename Visit>
std::uint64_t for_each_cell(const TableColumn& column, std::uint64_t begin, std::uint64_t end,
                            Visit&& visit) {
  const auto run = [&](auto&& cell_at) {
    for (std::uint64_t row = begin; row < end; ++row) {
      if (!visit(row, cell_at(row))) return row;
    }
    return end;
  };
  const auto valued = [&](const auto& values) {
    return run([&](std::uint64_t row) -> CellRef {
      if (values.validity.has_words() && !is_present(values.validity, row)) return Missing{};
      return values.values[row];
    });
  };
  switch (column.kind()) {
    case ColumnKind::Str: {
      const Text& text = column.text();
      return run([&](std::uint64_t row) -> CellRef {
        if (text.validity.has_words() && !is_present(text.validity, row)) return Missing{};
        const std::uint64_t start = text.offsets[row];
        return std::string_view(text.bytes).substr(start, text.offsets[row + 1] - start);
      });
    }
    case ColumnKind::Int:
      return valued(column.ints());
    case ColumnKind::Float:
      return valued(column.floats());
    case ColumnKind::Date: {
      const DateEntries& dates = column.dates();
      return run([&](std::uint64_t row) -> CellRef {
        if (!dates[row]) return Missing{};
        return *dates[row];
      });
    }
    case ColumnKind::DateTime: {
      const DateTimeEntries& datetimes = column.datetimes();
      return run([&](std::uint64_t row) -> CellRef {
        if (!datetimes[row]) return Missing{};
        return *datetimes[row];
      });
    }
  }
  return end;
}

}  // namespace quelt::held_cells
