/*
 * Checks a bound derivation against the names and sources in its scope and returns the first
 * reason to refuse it, or none. The flat list of reads is tested first, then the tree is walked
 * depth first, each node judged alone before its children are stacked.
 */
#include "core/specification/rows/bound_derivation_nodes.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"

namespace quelt::rows {
namespace {

// The reason one node gives on its own, without its children.
std::optional<PlanInvalidity> bound_node_reason(const binder::BoundDerivation& node,
                                                std::size_t source_count) {
  if (const auto* column = std::get_if<binder::bound::SourceColumn>(&node)) {
    // Sources are numbered from zero: with 3 bound, 2 passes and 3 is refused; with none bound,
    // every source column is refused.
    if (column->source >= source_count) return PlanInvalidity::InvalidSource;
  } else if (const auto* expression = std::get_if<binder::bound::Expression>(&node)) {
    for (const binder::BoundRead& read : expression->reads) {
      if (read.kind == binder::ReadKind::SourceColumn && read.target >= source_count) {
        return PlanInvalidity::InvalidSource;
      }
    }
  } else if (const auto* external = std::get_if<binder::bound::External>(&node)) {
    // A row read's handle is held to the same source count but reports a different reason; handles
    // of other kinds pass unchecked here.
    if (external->binding.kind == binder::ExternalKind::RowRead &&
        external->binding.handle >= source_count) {
      return PlanInvalidity::InvalidIntermediate;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PlanInvalidity> check_bound_derivation_nodes(
    const binder::BoundDerivation& derivation, std::span<const std::uint64_t> reads,
    const BoundNodeScope& scope) {
  if (std::ranges::any_of(reads, [&](std::uint64_t read) { return read >= scope.name_count; })) {
    return PlanInvalidity::InvalidColumns;
  }
  const std::size_t source_count = scope.bound_sources.size();
  // The walk keeps its own stack: the nesting it checks is the input's.
  std::vector<std::pair<const binder::BoundDerivation*, std::size_t>> pending{{&derivation, 0}};
  std::vector<const binder::BoundDerivation*> below;
  while (!pending.empty()) {
    // Copied out, not referenced, because the pop destroys the stacked pair.
    const auto [node, depth] = pending.back();
    pending.pop_back();
    // The root is at depth 0, so a node exactly at the limit still passes.
    if (depth > kBoundNodeDepthLimit) return PlanInvalidity::InvalidColumns;
    if (std::optional<PlanInvalidity> reason = bound_node_reason(*node, source_count)) {
      return reason;
    }
    below.clear();
    binder::append_child_derivations(*node, below);
    // The last child is popped first, so among several faulty siblings its branch decides the
    // reason.
    for (const binder::BoundDerivation* child : below) pending.emplace_back(child, depth + 1);
  }
  return std::nullopt;
}

}  // namespace quelt::rows
