/*
 * Reports a float literal given as the second operand of a date shift, or of a date-time shift
 * counted in seconds; other calls get an empty list.
 */
#include "core/calls/builtin_argument_types.h"

#include "core/calls/resolved_call.h"
#include "core/calls/temporal_verb_check.h"

namespace quelt {

std::vector<Diagnostic> check_builtin_argument_types(const TemporalVerbCall& call) {
  std::vector<Diagnostic> diagnostics;
  const bool takes_integer = call.verb.code == TemporalVerbCode::ShiftDate ||
                             (call.verb.code == TemporalVerbCode::ShiftDateTime &&
                              call.verb.elapsed_unit() == ElapsedUnit::Second);
  // The literal is read from operand 1 below, so at least two operands must be present.
  if (!takes_integer || call.operands.size() < 2) return diagnostics;
  const std::optional<OwnedCell>& literal = call.operands[1].literal;
  if (literal && std::holds_alternative<double>(*literal)) {
    diagnostics.push_back(report_date_arithmetic_mismatch(call, 1, "float"));
  }
  return diagnostics;
}

}  // namespace quelt
