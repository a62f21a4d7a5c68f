/*
 * Matches the tables handed to a run with the driver sources of region 0 by comparing their field
 * lists. The primary table answers for the region's first driver source, and extra table i for the
 * source i + 1 places after it. The count of extras bounds the loop, so surplus tables are never
 * touched.
 */
#include "core/dataset/columnar/plan/plan_inputs.h"

#include <algorithm>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

bool input_fits_source(const RowSource& offered, std::span<const FieldDescriptor> planned) {
  const std::span<const FieldDescriptor> fields = offered.fields();
  // Passing both end iterators makes a differing column count a mismatch, not a read past the
  // shorter list.
  return std::equal(fields.begin(), fields.end(), planned.begin(), planned.end());
}

ExecutionError unavailable_input(std::uint64_t position) {
  return ExecutionError(execution_failure::InputUnavailable{position});
}

}  // namespace

std::uint64_t expected_extra_inputs(const PlanView& plan) {
  const PlanRegion output = plan.region(0);
  // With no source at all, the unsigned subtraction below would wrap to a huge count.
  QUELT_CHECK(output.first_driver_source < output.end_driver_source,
              "a region has a driver source");
  const std::uint64_t declared = output.end_driver_source - output.first_driver_source - 1;
  std::uint64_t pair_relations = 0;
  for (std::uint32_t relation = output.first_relation; relation < output.end_relation; ++relation) {
    if (plan.relation_source(relation) == RelationSourceKind::Pair) ++pair_relations;
  }
  // Sources [4, 8) declare 3 extras; one pair relation leaves 2. More pairs than extras give 0,
  // not a wrapped difference.
  return declared > pair_relations ? declared - pair_relations : 0;
}

std::expected<void, ExecutionError> check_plan_inputs(const PlanView& plan,
                                                      const RowSource& primary,
                                                      std::span<const RowSource* const> extras) {
  const PlanRegion output = plan.region(0);
  if (!input_fits_source(primary, plan.driver_source_fields(output.first_driver_source))) {
    return std::unexpected(unavailable_input(0));
  }
  const std::uint64_t expected = expected_extra_inputs(plan);
  for (std::uint64_t extra = 0; extra < expected; ++extra) {
    // The size test must come first, since it guards the indexing.
    if (extra >= extras.size() || extras[extra] == nullptr) {
      return std::unexpected(unavailable_input(extra + 1));
    }
    // This relies on supplied sources preceding those of pair relations.
    const auto source = static_cast<std::uint32_t>(output.first_driver_source + 1 + extra);
    if (!input_fits_source(*extras[extra], plan.driver_source_fields(source))) {
      return std::unexpected(unavailable_input(extra + 1));
    }
  }
  return {};
}

}  // namespace quelt
