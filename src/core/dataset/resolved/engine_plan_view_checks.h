// The checks of a resolved plan as the engine's check records: one record
// per plan check, at the plan's own check id. The output-key and
// intermediate uniqueness checks keep only their kind and name (the engine
// checks the keys and the intermediates itself); a column or dataset
// verification takes its parameters from the compiled verification its
// declaration holds, its column as its slot, its further columns as reads
// and the plan's lowered predicate nodes. The findings an intermediate's
// binding deferred to the run are answered by the view from the plan's
// bound intermediates (EnginePlanView::deferred_intermediate_findings).
#pragma once

#include <expected>
#include <vector>

#include "core/plan/plan_records.h"

namespace quelt {
struct PlanCheck;
}  // namespace quelt

namespace quelt::resolved {

class ResolvedPlan;

// Refuses with Unsupported a verification the engine has no check for (a
// declaration without its compiled verification, a predicate read of a
// lookup).
std::expected<std::vector<quelt::PlanCheck>, ResolutionError> engine_plan_checks(
    const ResolvedPlan& plan);

}  // namespace quelt::resolved
