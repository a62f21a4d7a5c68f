/*
 * Heap-allocates the grouping state and hands the slot its matching delete function.
 */
#include "core/dataset/columnar/grouping/grouping_state.h"

namespace quelt {
namespace {

void release_grouping_state(GroupingState* state) { delete state; }

}  // namespace

GroupingState& make_grouping_state(GroupingStatePointer& slot) {
  // The slot must be empty: replacing a held state would invalidate references already returned.
  slot = GroupingStatePointer(new GroupingState(), {&release_grouping_state});
  return *slot;
}

}  // namespace quelt
