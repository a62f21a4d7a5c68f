// The check the row operations make of a bound column derivation before
// they keep it for evaluation: every node must name a bound source and a
// catalogued name the rows hold, and the derivation may not nest deeper
// than the row operations walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/specification/plan_error.h"

namespace quelt::binder {
struct BoundDerivation;
struct BoundSource;
}  // namespace quelt::binder

namespace quelt::rows {

// Nodes nested deeper than this below the root (at depth 0) are refused.
inline constexpr std::size_t kBoundNodeDepthLimit = 128;

// What the derivation is evaluated against: the number of catalogued names
// and the bound sources of its binding context.
struct BoundNodeScope {
  std::size_t name_count = 0;
  std::span<const binder::BoundSource> bound_sources;
};

// None when the row operations can evaluate the derivation, else why not:
// InvalidColumns for a read (`reads`, the catalogued-name positions its
// binding recorded) past the catalogued names or a node nested too deep,
// InvalidSource for a source column read of no bound source,
// InvalidIntermediate for a row read of no bound source.
std::optional<PlanInvalidity> check_bound_derivation_nodes(
    const binder::BoundDerivation& derivation, std::span<const std::uint64_t> reads,
    const BoundNodeScope& scope);

}  // namespace quelt::rows
