// The failed test cases of an activation as conformance failures of their
// functions, each at the spec path of its case, after the whole record has
// been checked against the functions it names.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/diagnostic/context_value.h"
#include "core/project_activation/activation.h"
#include "core/project_activation/function_call_diagnostics.h"

namespace quelt {

// Same kind and equal: texts by bytes, floats by their bit patterns (0.0 is
// not -0.0), dates and date-times field by field.
bool exactly_equal_cells(const OwnedCell& first, const OwnedCell& second);

// One diagnostic per case failure, in order, or the record's mismatch and
// none at all. `host_errors` holds one entry per case failure, present
// exactly for the failed calls of the host reasons.
std::expected<std::vector<DiagnosticDraft>, RecordMismatch> test_case_diagnostics(
    std::span<const LocatedFunctionEntry> entries, std::span<const CaseFailure> failures,
    std::span<const std::optional<HostError>> host_errors);

}  // namespace quelt
