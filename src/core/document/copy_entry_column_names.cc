/*
 * Follows node indexes from a copy entry's mapping to its column list and gives one slot per item,
 * so positions in the result match positions in the sequence.
 */
#include "core/document/copy_entry_column_names.h"

#include "core/document/document.h"

namespace quelt {

std::vector<std::optional<std::string_view>> copy_entry_column_names(const Document& document,
                                                                     std::uint64_t copy) {
  std::vector<std::optional<std::string_view>> names;
  const DocumentNode& node = document.node(copy);
  if (node.kind() != DocumentNodeKind::Mapping) return names;
  for (const MappingEntry& entry : node.entries()) {
    const DocumentNode& key = document.node(entry.key);
    // Keys may be scalars other than texts, so the kind is tested before the text is read.
    if (key.kind() != DocumentNodeKind::Text || key.text_value() != "columns") continue;
    const DocumentNode& columns = document.node(entry.value);
    if (columns.kind() != DocumentNodeKind::Sequence) return names;
    for (const std::uint64_t item : columns.items()) {
      const DocumentNode& column = document.node(item);
      if (column.kind() == DocumentNodeKind::Text) {
        names.emplace_back(column.text_value());
      } else {
        // The empty slot keeps later names in place: "A", 5, "B" gives "A", nothing, "B".
        names.emplace_back(std::nullopt);
      }
    }
    return names;
  }
  return names;
}

}  // namespace quelt
