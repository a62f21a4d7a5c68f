/*
 * Turns the cells of failing rows into context values for a diagnostic, using the same cell
 * conversion for the keyed maps and the plain list.
 */
#include "core/specification/diagnostics/context_lists.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "core/value/iso_date.h"

namespace quelt {

ContextList row_key_context_maps(std::span<const std::span<const OwnedCell>> rows,
                                 std::span<const std::string_view> key_names) {
  ContextList maps;
  maps.reserve(rows.size());
  for (std::span<const OwnedCell> row : rows) {
    ContextMap map;
    // Pairing stops at the shorter side, so three cells with two names give two entries and
    // neither index overruns.
    const std::size_t paired = std::min(row.size(), key_names.size());
    for (std::size_t key_idx = 0; key_idx < paired; ++key_idx) {
      map.insert_or_assign(std::string(key_names[key_idx]), cell_context_value(row[key_idx]));
    }
    maps.push_back(ContextValue::map(std::move(map)));
  }
  return maps;
}

ContextList cell_context_values(std::span<const OwnedCell> values) {
  ContextList list;
  list.reserve(values.size());
  for (const OwnedCell& value : values) list.push_back(cell_context_value(value));
  return list;
}

}  // namespace quelt
