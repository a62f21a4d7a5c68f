// The named intermediates as the binder of derivations reads them: each
// bound intermediate restated as the bound source of its declared source,
// with what it asks of the rows that read it (its match values, its range,
// the current-row fields it reads).
#pragma once

#include <span>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"

namespace quelt {
class BoundIntermediate;
struct IntermediatePlan;
}  // namespace quelt

namespace quelt::rows {

// One bound source per declared source: each declared input read as that
// input, then each bound intermediate in plan order (`plans` and
// `intermediates` side by side). A failed intermediate is a failed source;
// a pair relation is the record of its exposed fields; a lookup has its own
// field table (restricted to its `columns` when it declares them, extended
// by its derived fields) and its lookup record.
std::vector<binder::BoundSource> intermediate_bound_sources(
    std::span<const binder::InputEntry> inputs, std::span<const IntermediatePlan> plans,
    std::span<const BoundIntermediate> intermediates);

}  // namespace quelt::rows
