// Small diagnostics many places of the engine build the same way: a
// construct this engine does not support, an invalid pattern, an installed
// package that does not match its lock, and a diagnostic with two context
// entries at one path.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ast/spec_error.h"
#include "core/diagnostic/diagnostic.h"
#include "core/specification/binding_diagnostics.h"

namespace quelt {

// One diagnostic per unsupported construct, in order.
std::vector<Diagnostic> unsupported_operation_diagnostics(
    std::span<const UnsupportedConstruct> constructs);

// RegexInvalidPattern with {"pattern"} at the path.
Diagnostic invalid_pattern_diagnostic(std::string path, std::string pattern);

// ProjectLockMismatch at the path with the given context, which names the
// "package".
Diagnostic lock_mismatch_diagnostic(std::string_view path, JsonObject context);

// The kind at the one path, with the two entries (a second entry under the
// first one's key replaces it).
Diagnostic diagnostic_at_segment(DiagnosticKind kind, std::string_view path,
                                 std::pair<std::string_view, JsonValue> first,
                                 std::pair<std::string_view, JsonValue> second);


}  // namespace quelt
