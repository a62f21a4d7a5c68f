// Decoding of the temporal-arithmetic calls: diff, study_day, to_epoch_day,
// dtc, time_of_day, shift, duration_value and duration_text.
#pragma once

#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/calls/resolved_call.h"

namespace quelt {

// The verb, the diagnostics of options its place does not admit, or not
// applicable (no such call, or option values the document checks refuse).
using TemporalVerbDecoding = std::variant<CallNotApplicable, TemporalVerb, std::vector<Diagnostic>>;
TemporalVerbDecoding decode_temporal_verb_call(const AstTree& tree, AstNodeId id);

// duration_value and dtc take an `invalid` literal (replacing any earlier
// one); every other verb refuses it.
bool attach_invalid_literal(TemporalVerbCall& call, OwnedCell invalid);

}  // namespace quelt
