// The copy of one node of a document into another node vector, its children
// copied first by the caller's own recursion.
#pragma once

#include <cstdint>
#include <expected>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/document/document_node.h"

namespace quelt {

// `original` with each child replaced by the index `copy_child(child)` gives
// for it (an expected index), children in order and a mapping's key before
// its value; a scalar as it stands. The first failed child copy is the
// answer.
template <class CopyChild>
auto copy_with_copied_children(const DocumentNode& original, CopyChild&& copy_child)
    -> std::expected<DocumentNode,
                     typename std::invoke_result_t<CopyChild&, std::uint64_t>::error_type> {
  if (original.kind() == DocumentNodeKind::Sequence) {
    std::vector<std::uint64_t> items;
    items.reserve(original.items().size());
    for (const std::uint64_t item : original.items()) {
      auto copied = copy_child(item);
      if (!copied) return std::unexpected(std::move(copied).error());
      items.push_back(*copied);
    }
    return DocumentNode::sequence(std::move(items));
  }
  if (original.kind() == DocumentNodeKind::Mapping) {
    std::vector<MappingEntry> entries;
    entries.reserve(original.entries().size());
    for (const MappingEntry& entry : original.entries()) {
      auto key = copy_child(entry.key);
      if (!key) return std::unexpected(std::move(key).error());
      auto value = copy_child(entry.value);
      if (!value) return std::unexpected(std::move(value).error());
      entries.push_back(MappingEntry{*key, *value});
    }
    return DocumentNode::mapping(std::move(entries));
  }
  return original;
}

}  // namespace quelt
