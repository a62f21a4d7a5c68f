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

using NamedCellValues = std::vector<std::pair<std::string, OwnedCell>>;

// A verification failure of the run that already holds its diagnostic's
// parts, with the key values to show.
struct KeyFailureRecord {
  Diagnostic diagnostic;
  // The offending row's key values, in key order.
  std::optional<std::vector<OwnedCell>> key_values;
  std::optional<NamedCellValues> intermediate_key;
  std::optional<NamedCellValues> named_keys;
};

// The names of the key columns do not match the key values in number.
struct KeyValuesMismatch {
  std::size_t names = 0;
  std::size_t values = 0;
  friend bool operator==(const KeyValuesMismatch&, const KeyValuesMismatch&) = default;
};

// The record's diagnostic with "keys" (one object of the key columns'
// values), "key" and "intermediate_key" added to its context. The caller
// resolves the specification's key column names against its output.
std::expected<Diagnostic, KeyValuesMismatch> key_failure_diagnostic(
    std::span<const std::string> key_columns, KeyFailureRecord record);

}  // namespace quelt
