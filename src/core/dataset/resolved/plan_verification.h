// Verification of a scheduled plan before any data is read: a replay of
// every region's steps that proves each read has a producer in an earlier
// step of the same region, that every binding completes a cell of its own
// region, and that every column of every template gets completed. The first
// finding refuses the plan as a topology error.
#pragma once

#include <cstdint>
#include <expected>

#include "core/plan/plan_records.h"

namespace quelt::resolved {

class ResolvedPlan;

std::expected<void, ResolutionError> verify_resolved_plan(const ResolvedPlan& plan);

}  // namespace quelt::resolved
