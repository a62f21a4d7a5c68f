// Argument and operand checks of the text-function calls str_pad,
// str_extract, str_replace and str_case.
#pragma once

#include <variant>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/calls/resolved_call.h"

namespace quelt {

class CallOperandKinds;

// A width that is an integer but not positive resolves with the pending
// StrPadWidth diagnostic; a width that is no canonical integer is not
// applicable. str_pad takes values of every kind: it has no operand check.
CallResolution resolve_str_pad_call(const AstTree& tree, AstNodeId id);

// A pattern that overruns a limit fails at call path + ".pattern"; any other
// refusal of the declaration is not applicable.
CallResolution resolve_pattern_call(const AstTree& tree, AstNodeId id);
// The source must be text. Nothing is looked up while only qualified names
// are.
OperandCheck check_pattern_call_operands(const AstTree& tree, AstNodeId id,
                                         const CallOperandKinds& kinds, bool qualified_only);

using StrCaseDecoding = std::variant<CallNotApplicable, StrCaseCall, CallFailure>;
StrCaseDecoding decode_str_case_call(const AstTree& tree, AstNodeId id);
CallResolution resolve_str_case_call(const AstTree& tree, AstNodeId id);
OperandCheck check_str_case_operands(const AstTree& tree, AstNodeId id,
                                     const CallOperandKinds& kinds, bool qualified_only);

}  // namespace quelt
