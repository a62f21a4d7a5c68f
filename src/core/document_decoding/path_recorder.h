// Where each decoded element of a document is recorded: its spec path in the
// document's own arena, with the source position of the node it came from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ast/located_path.h"
#include "core/ast/spec_path.h"

namespace quelt {

class NodeSourceMap;

// The arena of the document being decoded (held exclusively for the
// decoding) and the positions of its nodes, when the caller has them.
struct PathRecorder {
  SpecPathArena& arena;
  const NodeSourceMap* source_map = nullptr;
};

// Where a decoder stands: the mapping node it reads fields from, with that
// mapping's path and position.
struct DecodeCursor {
  std::uint64_t node = 0;
  SpecPathId path = kSpecPathRoot;
  NodeSourcePosition position;

  LocatedPath located() const { return LocatedPath{path, position}; }
  friend bool operator==(const DecodeCursor&, const DecodeCursor&) = default;
};

inline DecodeCursor cursor_at(std::uint64_t node, const LocatedPath& located) {
  return DecodeCursor{node, located.path, located.position};
}

// The cursor a decoding starts from: the document's root node at the root
// path "$", with the root's recorded position or the zero position.
DecodeCursor root_cursor(const PathRecorder& recorder, std::uint64_t root);

// The recorded position of a node, or the fallback when none is known.
NodeSourcePosition node_position_or(const PathRecorder& recorder, std::uint64_t node,
                                    const NodeSourcePosition& fallback);

// Pushes the field segment `field` (a text that lives as long as the
// program) under the parent's path. The position is the node's when
// `take_node_position` is set and the map knows one, else the parent's.
LocatedPath push_key_path_with_span(PathRecorder& recorder, const LocatedPath& parent,
                                    std::string_view field, bool take_node_position,
                                    std::uint64_t node);

// The position of the index-th item of a document list (counted from 0); a
// list longer than 32-bit positions can number is a broken invariant.
std::uint32_t list_position(std::size_t index);

// Pushes the list position under the parent's path, with the node's
// position when known, else the parent's.
LocatedPath push_position_path(PathRecorder& recorder, const LocatedPath& parent,
                               std::uint32_t position, std::uint64_t node);

}  // namespace quelt
