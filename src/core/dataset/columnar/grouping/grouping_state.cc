#include "core/dataset/columnar/grouping/grouping_state.h"

namespace quelt {
namespace {

void release_grouping_state(GroupingState* state) { delete state; }

}  // namespace

GroupingState& grouping_state(GroupingStatePointer& slot) {
  if (!slot) slot = GroupingStatePointer(new GroupingState(), {&release_grouping_state});
  return *slot;
}

}  // namespace quelt
