// Argument checks of mapping and cut calls. Their operands are not checked
// here.
#pragma once

#include "core/ast/ast_node.h"
#include "core/calls/resolved_call.h"

namespace quelt {

CallResolution resolve_mapping_or_cut_call(const AstTree& tree, AstNodeId id);

}  // namespace quelt
