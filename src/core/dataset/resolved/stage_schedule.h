// The stage schedule: builds the plan of one derived dataset, lays out the
// ordered steps of every region, places the checks, puts the handlers in
// first-use order, keeps the project-function calls the output can reach,
// and annotates every step with what its evaluation reaches.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "core/plan/plan_records.h"

namespace quelt::analysed {
struct AnalyzedDeclaration;
}

namespace quelt::resolved {

class ResolvedPlan;

std::expected<ResolvedPlan, ResolutionError> schedule_resolved_plan(
    std::shared_ptr<const analysed::AnalyzedDeclaration> declaration);

// Appends one step per stage, with empty annotations.
void append_plan_steps(ResolvedPlan& plan, std::span<const RowStage> stages);

// Whether the schedule evaluates a row binding: not when a column binding
// took the cell of every template the binding serves.
bool scheduled_row_binding(const ResolvedPlan& plan, BindingId binding);

}  // namespace quelt::resolved
