/*
 * Builds the paths and positions of decoded elements. Each push adds one segment under a parent's
 * path in the recorder's arena and pairs it with the position from node_position_or, which falls
 * back to the parent's; an element without a recorded position thus inherits the nearest known one
 * above it.
 */
#include "core/document_decoding/path_recorder.h"

#include <limits>

#include "core/ast/node_source_map.h"
#include "core/internal_error.h"

namespace quelt {

NodeSourcePosition node_position_or(const PathRecorder& recorder, std::uint64_t node,
                                    const NodeSourcePosition& fallback) {
  // The fallback serves two cases: a caller that supplied no map, and a map that has no entry for
  // this node.
  if (recorder.source_map == nullptr) return fallback;
  return recorder.source_map->position(node).value_or(fallback);
}

DecodeCursor root_cursor(const PathRecorder& recorder, std::uint64_t root) {
  // Pushes nothing, since the root path exists as a constant.
  return DecodeCursor{root, kSpecPathRoot, node_position_or(recorder, root, NodeSourcePosition{})};
}

LocatedPath push_key_path_with_span(PathRecorder& recorder, const LocatedPath& parent,
                                    std::string_view field, bool take_node_position,
                                    std::uint64_t node) {
  const SpecPathId path = push_spec_path_segment(recorder.arena, parent.path, FieldKey{field});
  const NodeSourcePosition position =
      take_node_position ? node_position_or(recorder, node, parent.position) : parent.position;
  return LocatedPath{path, position};
}

std::uint32_t list_position(std::size_t index) {
  // Checked before the cast, which would otherwise wrap: index 4294967296 would become position 0
  // and name the wrong item.
  QUELT_CHECK(index <= std::numeric_limits<std::uint32_t>::max(),
              "a document list's positions fit u32");
  return static_cast<std::uint32_t>(index);
}

LocatedPath push_position_path(PathRecorder& recorder, const LocatedPath& parent,
                               std::uint32_t position, std::uint64_t node) {
  const SpecPathId path =
      push_spec_path_segment(recorder.arena, parent.path, PositionKey{position});
  return LocatedPath{path, node_position_or(recorder, node, parent.position)};
}

}  // namespace quelt
