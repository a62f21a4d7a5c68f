/*
 * Finds a name in a sorted list by binary search and answers its index as the slot.
 */
#include "core/expression/row_access.h"

#include <algorithm>

namespace quelt {

std::optional<FieldSlot> find_sorted_field(std::span<const std::string> names,
                                           std::string_view name) {
  const auto found = std::lower_bound(
      names.begin(), names.end(), name,
      [](const std::string& entry, std::string_view wanted) { return entry < wanted; });
  // The search stops at the first entry not below the name, which may be a larger one: in the list
  // a, c the name b lands on c.
  if (found == names.end() || *found != name) return std::nullopt;
  return FieldSlot{static_cast<std::uint64_t>(found - names.begin())};
}

}  // namespace quelt
