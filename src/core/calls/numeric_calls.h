// Argument and operand checks of the numeric calls round_half_away_from_zero
// and str_decimal.
#pragma once

#include <variant>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/calls/resolved_call.h"

namespace quelt {

class CallOperandKinds;
struct Specification;

// Digits that are no integer text make the call not applicable.
CallResolution resolve_rounding_call(const AstTree& tree, AstNodeId id);
// The source, when it names a declared column, must be an int or float
// column.
OperandCheck check_rounding_operands(const Specification& specification, AstNodeId id);

// The decoded call, or the decimals and width diagnostics that fail it.
using StrDecimalDecoding = std::variant<CallNotApplicable, StrDecimalCall, CallFailure>;
StrDecimalDecoding decode_str_decimal_call(const AstTree& tree, AstNodeId id);
CallResolution resolve_str_decimal_call(const AstTree& tree, AstNodeId id);
// The source must be numeric; the declaration's own diagnostics follow the
// operand's.
OperandCheck check_str_decimal_operands(const AstTree& tree, AstNodeId id,
                                        const CallOperandKinds& kinds, bool qualified_only);

}  // namespace quelt
