/*
 * Makes, reads out and partly frees the relations state that a run keeps in one slot, whose
 * pointer deletes it through a function defined here.
 */
#include "core/dataset/columnar/relations/relations_state.h"

namespace quelt {
namespace {

void release_relations_state(RelationsState* state) { delete state; }

}  // namespace

RelationsState& make_relations_state(RelationsStatePointer& slot, const PlanView& plan) {
  slot = RelationsStatePointer(new RelationsState(region_relation_state(plan, 0)),
                               {&release_relations_state});
  return *slot;
}

std::vector<IntermediateFinding> take_intermediate_findings(RelationsStatePointer& slot) {
  if (!slot) return {};
  // The move empties the state's list, so a second take answers none.
  return std::move(slot->intermediate_findings);
}

void release_join_memos(RelationsState& state) { state.joins.reset(); }

}  // namespace quelt
