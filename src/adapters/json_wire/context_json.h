// Run values, verification results and key failures as JSON for the
// verification report and the run outcome.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/dataset/resolved/verification_diagnostics.h"
#include "core/diagnostic/diagnostic.h"
#include "core/json/json_value.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct DiagnosticBox;

// Missing → null; text → string; integer → its digits; a finite float in
// the serialized layout (a NaN or an infinity → null); boolean → bool;
// dates and date-times → their ISO texts.
JsonValue cell_value_to_json(const OwnedCell& cell);

// The JSON of each result's context and the diagnostic of each draft, in
// order; a refused request passes its code through.
struct VerificationOutcomeParts {
  std::vector<JsonValue> results;
  std::vector<Diagnostic> diagnostics;
};
std::expected<VerificationOutcomeParts, VerificationReportFailure> verification_outcome_parts(
    std::expected<VerificationDiagnostics, VerificationReportFailure> result);

// The diagnostic of a run failure boxed with a companion, as the report
// shows it: the companion's entries (the failing row's keys, the source
// row) join the context where the diagnostic does not say them already.
Diagnostic key_failure_diagnostic(const DiagnosticBox& box);

}  // namespace quelt
