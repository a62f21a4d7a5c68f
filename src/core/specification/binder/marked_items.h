// Whether a bound derivation reads, through the named intermediates of its
// row, a value that is marked: the window marks of a row template set the
// catalogued names a window computes or that depend on one, and a read of
// an intermediate matched or ranged on such a name cannot be answered
// before the window stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "core/specification/plan_error.h"

namespace quelt::binder {

struct BoundDerivation;
struct BoundSource;

// The items the derivations of one row read, with their marks: one byte per
// catalogued name, and the bound sources by their position in the binding
// context (a failed source is never read).
struct MarkedItemGraph {
  std::span<const std::uint8_t> marks;
  std::span<const BoundSource> sources;
};

// Whether the bound source at `source` reaches a marked catalogued name
// through what it reads: its match values, range and current-row fields,
// and the earlier sources it reads from. A name beyond the marks counts as
// marked. Internal when the sources do not form a graph of earlier reads.
std::expected<bool, PlanError> source_reaches_marked_item(std::size_t source,
                                                          const MarkedItemGraph& graph);

// Sets `reaches` when any bound source the derivation names reaches a
// marked name; it is never cleared. Every node is walked, the read lists of
// expressions, conditions and flags included. A row read's handle is the
// position of the bound source it reads. Aggregates are bound above the
// binder and are not looked into.
std::expected<void, PlanError> expression_reaches_marked_item(const BoundDerivation& derivation,
                                                              const MarkedItemGraph& graph,
                                                              bool& reaches);

}  // namespace quelt::binder
