// The checks of a finished output frame: findings an intermediate's binding
// left to the run fail it before any check; then its declared keys (no key
// value missing, no key repeated), which stop everything when they fail, then
// the dataset verifications in plan order, each behind its own checkpoint.
// Whether a failing dataset check stops the run is decided once, after all
// of them have run.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "core/dataset/columnar/buffers/check_result.h"
#include "core/dataset/columnar/buffers/execution_error.h"

namespace quelt {

struct ColumnEvaluationContext;
struct Frame;
class PlanView;
class RunEventSink;
struct PlanCheck;
struct RunState;

std::expected<void, ExecutionError> run_assertion_checks(RunState& run,
                                                         const ColumnEvaluationContext& context,
                                                         CheckResults& results,
                                                         RunEventSink* observer);

// The positions of the dataset checks, in plan order; the key and
// intermediate uniqueness checks are none of them.
std::vector<std::uint32_t> dataset_checks_in_order(const PlanView& plan);

// The grouped row_count check over the frame.
std::expected<CheckResult, ExecutionError> evaluate_grouped_row_count(
    RunState& run, const ColumnEvaluationContext& context, const PlanCheck& check,
    CheckResults& results);

// Whether some of the columns are Missing at the row and some are not.
bool rows_disagree_on_missing(const Frame& frame, std::span<const std::uint64_t> columns,
                              std::uint64_t row);

// Whether a failing result names no plan check, or one that is not a warning.
bool any_blocking_failure(const CheckResults& results, const PlanView& plan);

}  // namespace quelt
