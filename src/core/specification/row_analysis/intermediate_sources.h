// The named intermediates as the binder of derivations reads them: each
// bound intermediate restated as the bound source of its declared source,
// with what it asks of the rows that read it (its match values, its range,
// the current-row fields it reads).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"

namespace quelt {
class BoundIntermediate;
struct BoundRange;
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

// What a `between` value reads, as the range checks see it.
// `intermediate_position` answers the bound-source position of an
// intermediate the value reads through (none: a value no reader can
// supply).
binder::RangeRead range_read_of(
    const BoundRange& range,
    const std::function<std::optional<std::uint64_t>(std::uint64_t)>& intermediate_position);

}  // namespace quelt::rows
