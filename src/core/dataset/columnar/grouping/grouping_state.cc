#include "core/dataset/columnar/grouping/grouping_state.h"

#include "core/dataset/columnar/plan/run_state.h"

namespace quelt {
namespace {

void release_grouping_state(GroupingRunState* state) { delete state; }

}  // namespace

GroupingRunState& grouping_state(RunState& run) {
  if (!run.grouping) {
    run.grouping = GroupingStatePointer(new GroupingRunState(), {&release_grouping_state});
  }
  return *run.grouping;
}

}  // namespace quelt
