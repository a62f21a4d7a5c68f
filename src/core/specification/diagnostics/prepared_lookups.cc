#include "core/specification/diagnostics/prepared_lookups.h"

#include "core/internal_error.h"

namespace quelt {

std::vector<std::string_view> collect_column_names(std::span<const std::string> column_names,
                                                   std::span<const std::uint64_t> positions) {
  std::vector<std::string_view> names;
  names.reserve(positions.size());
  for (const std::uint64_t position : positions) {
    QUELT_CHECK_LT(position, column_names.size(), "a column position is in the column table");
    names.push_back(column_names[position]);
  }
  return names;
}

std::optional<std::string_view> paired_text_for_name(std::span<const NamedTextList> lists,
                                                     std::string_view name) {
  for (const NamedTextList& list : lists) {
    QUELT_CHECK_LT(list.names.size(), list.texts.size() + 1, "every name has its paired slot");
    for (std::size_t index = 0; index < list.names.size(); ++index) {
      if (list.names[index] != name) continue;
      if (list.texts[index]) return std::string_view(*list.texts[index]);
      break;
    }
  }
  return std::nullopt;
}

}  // namespace quelt
