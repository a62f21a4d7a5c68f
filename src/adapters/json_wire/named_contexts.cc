#include "adapters/json_wire/named_contexts.h"

#include <string_view>

namespace quelt {

std::vector<JsonEntry> context_entries_without_result_keys(const JsonObject& context) {
  std::vector<JsonEntry> entries;
  for (const JsonEntry& entry : context.entries()) {
    const std::string_view key = entry.key;
    if (key == "keys" || key == "verification_id" || key == "failure_count") continue;
    entries.push_back(entry);
  }
  return entries;
}

std::vector<Diagnostic> diagnostics_from_named_contexts(std::span<const NamedContext> contexts) {
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(contexts.size());
  for (const NamedContext& named : contexts) {
    Diagnostic diagnostic;
    diagnostic.code = named.kind;
    diagnostic.spec_paths.push_back(named.name);
    diagnostic.context = named.context;
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

}  // namespace quelt
