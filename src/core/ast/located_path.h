// Where a decoded element sits: its spec path and its position in the source
// documents.
#pragma once

#include <cstdint>
#include <string>

#include "core/ast/spec_path_id.h"

namespace quelt {

// The position of a document node as the source map records it: the index of
// the source document among the layers a specification was composed from,
// then the two coordinates the document reader gives the node (each capped
// at 4294967295). All three are 0 when no position is known.
struct NodeSourcePosition {
  std::uint32_t layer = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const NodeSourcePosition&, const NodeSourcePosition&) = default;
};

struct LocatedPath {
  SpecPathId path = kSpecPathRoot;
  NodeSourcePosition position;
  friend bool operator==(const LocatedPath&, const LocatedPath&) = default;
};

// A text read from a document with the place it was written at.
struct LocatedText {
  std::string text;
  SpecPathId path = kSpecPathRoot;
  NodeSourcePosition position{};
  LocatedPath located() const { return LocatedPath{path, position}; }
  friend bool operator==(const LocatedText&, const LocatedText&) = default;
};

}  // namespace quelt
