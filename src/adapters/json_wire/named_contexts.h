// Two helpers of the result writers over JSON contexts: the entries of a
// verification context without the keys the result record carries itself,
// and diagnostics made of named contexts.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.h"
#include "core/json/json_value.h"

namespace quelt {

// A context named by the spec path it belongs to, with the kind of the
// diagnostic it becomes.
struct NamedContext {
  std::string name;
  JsonObject context;
  DiagnosticKind kind{};
};

// Copies of the context's entries in key order, without "keys",
// "verification_id" and "failure_count" (compared byte for byte).
std::vector<JsonEntry> context_entries_without_result_keys(const JsonObject& context);

// One diagnostic per named context, in order: the kind, the name as its only
// spec path, a copy of the context, no source span.
std::vector<Diagnostic> diagnostics_from_named_contexts(std::span<const NamedContext> contexts);

}  // namespace quelt
