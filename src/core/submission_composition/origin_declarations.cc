/*
 * Walks a document tree by node index to tell whether a mapping declares a predecessor origin.
 * Lookups yield indexes rather than nodes, so each one is resolved through the same Document
 * before its kind is tested. Nodes of an unexpected kind count as declaring nothing and are not
 * reported.
 */
#include "core/submission_composition/origin_declarations.h"

#include <optional>

#include "core/document/document.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {
namespace {

bool is_predecessor_origin(const Document& document, std::uint64_t index) {
  const DocumentNode& origin = document.node(index);
  if (origin.kind() != DocumentNodeKind::Mapping) return false;
  const auto type = mapping_value_index(document, origin, "type");
  if (!type) return false;
  const DocumentNode& type_node = document.node(*type);
  return type_node.kind() == DocumentNodeKind::Text &&
         read_vocabulary<OriginType>(type_node.text_value()) == OriginType::Predecessor;
}

}  // namespace

std::optional<std::uint64_t> mapping_value_index(const Document& document,
                                                 const DocumentNode& mapping,
                                                 std::string_view key) {
  return find_text_key(document, mapping, key);
}

bool has_predecessor_origin(const Document& document, std::uint64_t mapping) {
  const DocumentNode& node = document.node(mapping);
  if (node.kind() != DocumentNodeKind::Mapping) return false;
  // The presence of "origin" settles the answer, whatever its value. A mapping whose "origin" has
  // another type gives false even if its "origins" list holds a Predecessor.
  if (const auto origin = mapping_value_index(document, node, "origin")) {
    return is_predecessor_origin(document, *origin);
  }
  const auto origins = mapping_value_index(document, node, "origins");
  if (!origins) return false;
  const DocumentNode& list = document.node(*origins);
  if (list.kind() != DocumentNodeKind::Sequence) return false;
  // The first match ends the walk, and an empty sequence falls through to false.
  for (const std::uint64_t item : list.items()) {
    if (is_predecessor_origin(document, item)) return true;
  }
  return false;
}

}  // namespace quelt
