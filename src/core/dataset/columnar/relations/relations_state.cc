#include "core/dataset/columnar/relations/relations_state.h"

#include "core/dataset/columnar/plan/run_state.h"

namespace quelt {
namespace {

void release_relations_state(RelationsRunState* state) { delete state; }

}  // namespace

RelationsRunState& relations_state(RunState& run) {
  if (!run.relations) {
    run.relations = RelationsStatePointer(new RelationsRunState(), {&release_relations_state});
  }
  return *run.relations;
}

void release_join_memos(RelationsRunState& state) { state.joins.reset(); }

}  // namespace quelt
