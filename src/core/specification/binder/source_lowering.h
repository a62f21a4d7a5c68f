// The lowering of a source node of the specification tree into the
// `SourceBinding` the source binders consume, with the checks of its fields
// that need no binding context.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/diagnostic/diagnostic.h"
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

// A name or sourced node decoded for binding: the variable it reads, the
// options it declares and the diagnostics the lowering attached to it.
struct SourceExpression {
  AstNodeId node = 0;
  std::string variable;
  bool has_filter = false;
  bool has_between = false;
  std::optional<std::string> between_value;  // the range value's text
  bool require_match = false;
  std::vector<std::string> options;
  std::vector<Diagnostic> diagnostics;
};

// The node lowered and read as the source binders see it; none when it
// cannot be lowered.
std::optional<SourceExpression> decode_sourced_node(const AstTree& tree, AstNodeId node);

}  // namespace quelt::binder
