// Argument and operand checks of str_substr and str_length calls.
#pragma once

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/calls/resolved_call.h"

namespace quelt {

class CallOperandKinds;

// The substring or text-length form reading the source. A declaration that
// the substring preparation refuses resolves with its diagnostic in place of
// the operation; a declaration whose texts are not canonical integers is not
// applicable.
CallResolution resolve_substring_call(const AstTree& tree, AstNodeId id);

// Zero or one StrCaseInput for a source that is not text; nothing when
// `skip` is set. The argument check is not run.
OperandCheck check_substring_operands(const AstTree& tree, AstNodeId id,
                                      const CallOperandKinds& kinds, bool skip);

}  // namespace quelt
