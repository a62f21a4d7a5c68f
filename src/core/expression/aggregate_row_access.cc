/*
 * Turns a field name into its index in the aggregate's sorted name table and uses that index as
 * the column when copying a cell of the current related row.
 */
#include "core/expression/aggregate_row_access.h"

#include <algorithm>

#include "core/internal_error.h"

namespace quelt {

std::size_t lookup_aggregate_field(std::span<const std::string> sorted_field_names,
                                   std::string_view name) {
  const auto found = std::lower_bound(
      sorted_field_names.begin(), sorted_field_names.end(), name,
      [](const std::string& entry, std::string_view wanted) { return entry < wanted; });
  // lower_bound gives the first entry not less than the name, so an absent name lands on a
  // neighbour or on the end.
  QUELT_CHECK(found != sorted_field_names.end() && *found == name, "admitted aggregate field");
  return static_cast<std::size_t>(found - sorted_field_names.begin());
}

std::optional<FieldSlot> AggregateRowAccess::find_field(std::string_view name) const {
  return FieldSlot{lookup_aggregate_field(names_, name)};
}

FieldRead AggregateRowAccess::read_field(FieldSlot slot) const {
  if (!current_) return OwnedCell(Missing{});
  auto cell = rows_.read_related_row_cell(*current_, slot.position);
  if (!cell) return std::move(cell).error();
  return own_cell(*cell);
}

}  // namespace quelt
