// Whether a built-in call's family takes an operand of a value kind, decided
// from the call's typed record.
#pragma once

#include <cstddef>
#include <optional>

#include "core/calls/operand_kind.h"
#include "core/calls/resolved_call.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

// The diagnostic for an operand of that kind at that position (counted from
// 0 in argument order) when the call's family does not take it; nothing for
// an accepted or unknown kind.
std::optional<Diagnostic> check_builtin_operand_kind(const ResolvedCall& call,
                                                     std::size_t position, OperandKind kind);

}  // namespace quelt
