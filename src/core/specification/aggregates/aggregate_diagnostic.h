// Diagnostics of aggregate and lookup errors, from binding and from the
// evaluation of aggregates over related rows.
#pragma once

#include <optional>
#include <string_view>

#include "core/specification/lookup_diagnostic.h"
#include "core/specification/lookup_reference_diagnostic.h"
#include "core/specification/aggregates/aggregate_error.h"

namespace quelt {

// The kind the error reports when it reports at all.
DiagnosticKind aggregate_error_kind(const AggregateError& error);

// The diagnostic at the error's spec path, or nothing when the error
// describes no reportable condition (a single record, sources that compare,
// group keys that repeat a name, ...); the caller then fails on its own.
std::optional<Diagnostic> aggregate_error_diagnostic(const AggregateError& error);

// The fixed text of a reason.
std::string_view aggregate_context_reason_text(AggregateContextReason reason);

}  // namespace quelt
