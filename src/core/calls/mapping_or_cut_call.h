// Argument checks of mapping and cut calls. Their operands are not checked
// here.
#pragma once

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/calls/resolved_call.h"

namespace quelt {

CallResolution resolve_mapping_or_cut_call(const AstTree& tree, AstNodeId id);

}  // namespace quelt
