// The lowering of a source node of the specification tree into the
// `SourceBinding` the source binders consume, with the checks of its fields
// that need no binding context.
#pragma once

#include <expected>

#include "core/ast/ast_node.h"
#include "core/specification/binder/source_reads.h"

namespace quelt::binder {

// Why a node could not be lowered: it is neither a name nor a source node,
// or one of its fields has the wrong form. The caller reports the planning
// error Internal; no diagnostic is attached.
struct SourceLoweringFailure {
  friend bool operator==(const SourceLoweringFailure&, const SourceLoweringFailure&) = default;
};

// A name node is a bare variable; a source node gives its fields, with the
// diagnostics of a `between` without bounds, an unpaired `keep`/`order_by`
// and `absent` with `require_match`, in that order.
std::expected<SourceBinding, SourceLoweringFailure> lower_source_binding(const AstTree& tree,
                                                                         AstNodeId node);

}  // namespace quelt::binder
