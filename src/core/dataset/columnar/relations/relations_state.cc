#include "core/dataset/columnar/relations/relations_state.h"

namespace quelt {
namespace {

void release_relations_state(RelationsState* state) { delete state; }

}  // namespace

RelationsState& make_relations_state(RelationsStatePointer& slot) {
  slot = RelationsStatePointer(new RelationsState(), {&release_relations_state});
  return *slot;
}

void release_join_memos(RelationsState& state) { state.joins.reset(); }

}  // namespace quelt
