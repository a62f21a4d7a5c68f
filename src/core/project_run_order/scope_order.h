// The run order of a project's selected specifications: each after the
// specifications that produce its inputs, with the producer cycles found on
// the way; and the diagnostics of the project scope itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.h"

namespace quelt {

struct ScopeOrder {
  std::vector<std::uint64_t> order;                // every position exactly once
  std::vector<std::vector<std::uint64_t>> cycles;  // in the order found
  friend bool operator==(const ScopeOrder&, const ScopeOrder&) = default;
};

// `graph[s]` lists the producers of specification s in input order (an edge
// runs from a consumer to its producer). The order is a depth-first
// post-order: producers first, in input order, roots in selection order. A
// cycle is reported once, as the stack from the producer met again to the
// top; a second pass finds the cycles that close only through
// specifications already placed. A producer read through two inputs counts
// once. No recursion: the walk keeps its own stack.
ScopeOrder resolve_scope_producers(std::span<const std::vector<std::uint64_t>> graph);

// ProjectUnknownName with the requested name and the available names,
// sorted by their bytes, each once.
Diagnostic unknown_name_diagnostic(std::string_view name, std::span<const std::string> available);

// What a planned save had nothing to save of.
enum class SaveOperation : std::uint8_t { Run, Submission };
// ProjectRunNothingToSave or ProjectSubmissionNothingToSave, with the
// operation's word.
Diagnostic nothing_to_save_diagnostic(SaveOperation operation);

}  // namespace quelt
