// Small diagnostics with one spec path and a fixed handful of context entries,
// as the text functions and the document checks raise them.
#pragma once

#include <string_view>
#include <utility>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

// A context entry: a key and its JSON value (a text or a number).
using ContextEntry = std::pair<std::string_view, JsonValue>;

// A diagnostic of `kind` at the one spec path `path` with a context of one
// text entry; no source span, no operand route.
Diagnostic single_context_diagnostic(DiagnosticKind kind, std::string_view path,
                                     std::string_view key, std::string_view value);

// The same with two or three entries that keep their JSON values.
Diagnostic double_context_diagnostic(DiagnosticKind kind, std::string_view path, ContextEntry first,
                                     ContextEntry second);
Diagnostic triple_context_diagnostic(DiagnosticKind kind, std::string_view path, ContextEntry first,
                                     ContextEntry second, ContextEntry third);

}  // namespace quelt
