// The engine's form of the plan's window nodes: each window slot becomes the
// WindowNode payload the columnar engine computes over the rows of a run.
#pragma once

#include <cstdint>
#include <expected>

#include "core/plan/plan_records.h"

namespace quelt {
struct PlanValueNode;
}  // namespace quelt

namespace quelt::resolved {

class ResolvedPlan;

// The window node `node` (kind 24 or 25) of the output region with its
// slot's partition, order, operands, flag, offset and filter as window-view
// columns of the output frame. A window that reads anything but the output
// region's columns, or one of a nested region, is refused naming it.
std::expected<PlanValueNode, ResolutionError> lower_window_value_node(const ResolvedPlan& plan,
                                                                      std::uint32_t node);

}  // namespace quelt::resolved
