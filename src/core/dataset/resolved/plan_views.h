// The questions the stage schedule, the verification and the executors ask
// of a plan: which value nodes a step evaluates, along which driver fields
// the output rows may be cut into chunks or partitions, which step forbids
// partitioned execution and how a refusal names it. Every view only reads
// the plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/plan/plan_records.h"

namespace quelt::resolved {

class ResolvedPlan;

// The value nodes the step evaluates, each once.
std::vector<std::uint32_t> stage_nodes(const ResolvedPlan& plan, const RowStage& stage);

// Driver rows that agree in all these fields must stay in one chunk for the
// step.
struct StepKeyRecord {
  RowStage stage;
  std::vector<std::uint32_t> positions;
  friend bool operator==(const StepKeyRecord&, const StepKeyRecord&) = default;
};
std::vector<StepKeyRecord> step_partition_keys(const ResolvedPlan& plan);

// The driver fields along which region 0's rows may be cut: none when they
// cannot be cut, an empty list when any cut is safe. With key_count > 0 the
// leading output key columns decide.
std::optional<std::vector<std::uint64_t>> partition_keys(const ResolvedPlan& plan,
                                                         std::uint64_t key_count);
// The first step of region 0 that forbids running partition by partition;
// none when the plan is ready for it.
std::optional<RowStage> partition_check(const ResolvedPlan& plan, std::uint64_t key_count);
// The name of a step in a partition refusal.
std::string stage_label(const ResolvedPlan& plan, const RowStage& stage);

}  // namespace quelt::resolved
