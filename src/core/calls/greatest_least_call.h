// greatest and least: the largest or smallest of several named values, which
// must be comparable (both text, both numeric, both dates or both
// date-times).
#pragma once

#include "core/ast/ast_node.h"
#include "core/calls/resolved_call.h"

namespace quelt {

class CallOperandKinds;

// Every argument must be a name; the names are read at call path +
// ".sources[i]".
CallResolution check_greatest_least_call(const AstTree& tree, AstNodeId id);

// ExtremeIncomparable at the call's path when an operand's kind cannot be
// compared with the first one's; nothing is checked when any kind is unknown.
OperandCheck check_greatest_least_operands(const AstTree& tree, AstNodeId id,
                                           const CallOperandKinds& kinds, bool qualified_only);

}  // namespace quelt
