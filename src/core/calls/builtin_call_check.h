// The binder's door to built-in call nodes: the argument check and the
// operand check of a call, chosen by its operation.
#pragma once

#include <optional>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/calls/resolved_call.h"

namespace quelt {

class CallOperandKinds;
struct Specification;

// Not applicable for a node that is no CallNode.
CallResolution check_builtin_call(const AstTree& tree, AstNodeId id);

// The operand check of the call's family. mapping, cut and str_pad take
// values of any kind: an empty list without checking.
OperandCheck check_builtin_call_operands(const Specification& specification, AstNodeId id,
                                         const CallOperandKinds& kinds, bool qualified_only);

// The argument check as the subtree check asks for it: nothing for a
// resolved call, not applicable as a failure of its own.
std::optional<CallCheckFailure> builtin_call_failure(const AstTree& tree, AstNodeId id);

}  // namespace quelt
