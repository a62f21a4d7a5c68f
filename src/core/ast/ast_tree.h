// The arena of the specification tree, for records that hold a tree whole
// without reading its nodes (a decoded specification); the nodes themselves
// are in ast_node.h.
#pragma once

#include <vector>

#include "core/ast/spec_path.h"

namespace quelt {

struct AstNode;

// The nodes of one document and the spec-path arena their places point
// into. A file that reaches into `nodes` includes ast_node.h.
struct AstTree {
  std::vector<AstNode> nodes;
  SpecPathArena paths;
};

}  // namespace quelt
