// The argument and operand checks of the temporal-arithmetic calls, and the
// diagnostic of an operand whose kind a temporal verb does not take.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/calls/resolved_call.h"

namespace quelt {

class CallOperandKinds;

// The verb call with its operands (one per argument: a name, or a decoded
// literal) and the names it reads at call path + "." + each operand's field.
CallResolution check_temporal_verb_call(const AstTree& tree, AstNodeId id);
// One diagnostic per named operand whose kind the verb does not take.
OperandCheck check_temporal_verb_operands(const AstTree& tree, AstNodeId id,
                                          const CallOperandKinds& kinds, bool qualified_only);

// The kind depends on the verb (TemporalOperand for date differences,
// study_day and to_epoch_day; DateShiftInput, DatetimeDifferenceInput,
// DatetimeShiftInput, DurationValueInput, DurationTextInput, DateTextInput,
// TimeOfDayInput), the expected text on the verb and the position.
Diagnostic report_date_arithmetic_mismatch(const TemporalVerbCall& call, std::size_t position,
                                           std::string_view actual_word);

}  // namespace quelt
