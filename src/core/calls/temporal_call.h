// Argument and operand checks of the impute family: impute, precision,
// imputation_flag, to_date and date_text.
#pragma once

#include <variant>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/calls/resolved_call.h"

namespace quelt {

class CallOperandKinds;
enum class OperandKind : std::uint8_t;

// The decoded call: its options, the names of its operands, its path and
// its `invalid` literal.
using TemporalDecoding = std::variant<CallNotApplicable, TemporalCall, CallFailure>;
TemporalDecoding decode_temporal_call(const AstTree& tree, AstNodeId id);

// The temporal call reading source, not_before, not_after and fallback (each
// when present) at call path + "." + the role name.
CallResolution resolve_temporal_call(const AstTree& tree, AstNodeId id);

// Whether the call's source may be of that kind: impute and precision take
// text or the declared type, imputation_flag a date or date-time (only a
// date-time for the time part), to_date text or a date-time, date_text text.
bool temporal_source_kind_accepted(const TemporalCall& call, OperandKind kind);

OperandCheck check_temporal_call_operands(const AstTree& tree, AstNodeId id,
                                          const CallOperandKinds& kinds, bool qualified_only);

}  // namespace quelt
