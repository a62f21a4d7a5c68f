#include "core/dataset/row_stages.h"

#include <utility>

#include "core/internal_error.h"

namespace quelt {

MarkNode::~MarkNode() = default;
MarkRelations::~MarkRelations() = default;

namespace {

bool slot_read_is_marked(std::uint64_t slot, std::span<const std::uint8_t> marks) {
  return slot >= marks.size() || marks[slot] != 0;
}

}  // namespace

// Walks the tree with an explicit stack: bound trees may be deep, and the
// answer does not depend on the order in which sub-nodes are visited.
bool marks_tree_depends_on_mark(const MarkNode& root, std::span<const std::uint8_t> marks,
                                const MarkRelations& relations) {
  std::vector<const MarkNode*> pending{&root};
  while (!pending.empty()) {
    const MarkNode& node = *pending.back();
    pending.pop_back();
    if (node.counts_unconditionally()) return true;
    for (const std::uint64_t slot : node.slot_operands()) {
      QUELT_CHECK_LT(slot, marks.size(), "a value node's slot operand lies within the marks");
      if (marks[slot] != 0) return true;
    }
    for (const MarkRead& read : node.reads()) {
      if (read_reaches_mark(read, marks, relations)) return true;
    }
    const std::uint64_t operand_count = node.operand_count();
    for (std::uint64_t operand_idx = 0; operand_idx < operand_count; ++operand_idx) {
      pending.push_back(&node.operand(operand_idx));
    }
  }
  return false;
}

std::vector<std::uint8_t> mark_dependents(std::span<const MarkItem> items,
                                          std::uint64_t slot_count,
                                          const MarkRelations& relations) {
  std::vector<std::uint8_t> marks(slot_count, 0);
  for (const MarkItem& item : items) {
    QUELT_CHECK(item.node != nullptr, "a marked item has a value node");
    QUELT_CHECK_LT(item.slot, slot_count, "an item's slot lies within the marks");
    marks[item.slot] = marks_tree_depends_on_mark(*item.node, marks, relations) ? 1 : 0;
  }
  return marks;
}

bool read_reaches_mark(const MarkRead& read, std::span<const std::uint8_t> marks,
                       const MarkRelations& relations) {
  if (const auto* slot = std::get_if<mark_read::Slot>(&read)) {
    return slot_read_is_marked(slot->slot, marks);
  }
  if (const auto* relation = std::get_if<mark_read::Relation>(&read)) {
    return reaches_marked_item(relation->relation, marks, relations);
  }
  if (const auto* record = std::get_if<mark_read::Record>(&read)) {
    if (!record->slots) return false;
    for (const std::uint64_t slot : *record->slots) {
      if (slot_read_is_marked(slot, marks)) return true;
    }
  }
  return false;
}

namespace {

// The walk of the read graph from the relation: whether it, or a relation
// it reads, reads a flagged declaration. An id beyond the relations cannot
// be examined and counts as flagged, as does a read of a relation not
// declared before its reader; each relation is visited once.
bool walk_read_flags(std::uint64_t relation, const MarkRelations& relations) {
  const std::uint64_t relation_count = relations.relation_count();
  std::vector<bool> visited(relation_count, false);
  std::vector<std::uint64_t> stack{relation};
  std::vector<std::uint64_t> targets;
  while (!stack.empty()) {
    const std::uint64_t id = stack.back();
    stack.pop_back();
    if (id >= relation_count) return true;
    if (visited[id]) continue;
    visited[id] = true;
    if (relations.references_flagged_declaration(id)) return true;
    targets.clear();
    relations.append_relation_read_targets(id, targets);
    for (const std::uint64_t target : targets) {
      if (target >= id) return true;
      stack.push_back(target);
    }
  }
  return false;
}

}  // namespace

bool reaches_marked_item(std::uint64_t relation, std::span<const std::uint8_t> marks,
                         const MarkRelations& relations) {
  if (walk_read_flags(relation, relations)) return true;
  const RelationReadWalk walk = relations.walk_relation_reads(relation, marks);
  return walk.marked || walk.answer != RelationReadWalk::kNothingFound;
}

}  // namespace quelt
