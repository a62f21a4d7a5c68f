#include "core/specification/diagnostics/context_lists.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "core/value/iso_date.h"

namespace quelt {

ContextValue cell_context_value(const OwnedCell& cell) {
  return std::visit(
      [](const auto& value) -> ContextValue {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Missing>) {
          return ContextValue::null();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return ContextValue::text(value);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return ContextValue::signed_integer(value);
        } else if constexpr (std::is_same_v<T, double>) {
          return ContextValue::floating(value);
        } else if constexpr (std::is_same_v<T, bool>) {
          return ContextValue::boolean(value);
        } else if constexpr (std::is_same_v<T, CalendarDate>) {
          return ContextValue::text(format_iso_date(value));
        } else {
          static_assert(std::is_same_v<T, DateTime>);
          return ContextValue::text(format_iso_datetime(value));
        }
      },
      cell);
}

ContextList row_key_context_maps(std::span<const std::span<const OwnedCell>> rows,
                                 std::span<const std::string_view> key_names) {
  ContextList maps;
  maps.reserve(rows.size());
  for (std::span<const OwnedCell> row : rows) {
    ContextMap map;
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
