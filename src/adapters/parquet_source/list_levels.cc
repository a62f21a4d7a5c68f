// The fixed-size lists of the file's Arrow schema, paired with the
// repeated levels of its Parquet leaves, so that every instance is checked
// against its size as its levels are read.

#include "adapters/parquet_source/column_chunks_internal.h"

#include <span>
#include <utility>

namespace quelt::parquet {
namespace {

// Per leaf, the definition levels of its repeated Parquet ancestors, root
// first.
std::vector<std::vector<std::int64_t>> parquet_leaf_repetitions(const ParquetSchema& schema) {
  std::vector<std::vector<std::int64_t>> leaves;
  struct Visit {
    std::uint64_t node = 0;
    std::int64_t definition = 0;
    std::vector<std::int64_t> repeated;
  };
  std::vector<Visit> stack{{0, 0, {}}};
  while (!stack.empty()) {
    Visit visit = std::move(stack.back());
    stack.pop_back();
    const SchemaNode& node = schema.nodes[visit.node];
    // Node 0 is the root: it adds no level, and without children it gives no leaf.
    if (visit.node != 0) {
      if (node.repetition == Repetition::Optional) ++visit.definition;
      // The level recorded is the one at which an element exists. An optional group (1) over a
      // repeated group (2) over an optional value (3) gives {2}.
      if (node.repetition == Repetition::Repeated) visit.repeated.push_back(++visit.definition);
    }
    if (node.children.empty()) {
      if (visit.node != 0) leaves.push_back(std::move(visit.repeated));
      continue;
    }
    // Children are pushed last first so that they pop in schema order; the pairing by position
    // depends on it.
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
      stack.push_back(Visit{*child, visit.definition, visit.repeated});
    }
  }
  return leaves;
}

// Per Arrow leaf, its fixed-size lists as (list depth, size), root first.
std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> arrow_leaf_list_levels(
    std::span<const ArrowField> fields) {
  std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> leaves;
  struct Visit {
    const ArrowType* type = nullptr;
    std::int64_t depth = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> lists;
  };
  std::vector<Visit> stack;
  for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
    stack.push_back(Visit{&field->type, 0, {}});
  }
  while (!stack.empty()) {
    Visit visit = std::move(stack.back());
    stack.pop_back();
    const ArrowType* type = visit.type;
    // The nesting is taken from the second entry of a dictionary type, repeatedly if that is a
    // dictionary too.
    while (type->id == ArrowTypeId::Dictionary && type->dictionary.size() == 2) {
      type = &type->dictionary[1];
    }
    switch (type->id) {
      case ArrowTypeId::FixedSizeList:
        // The depth is recorded before the child's is raised, so a list of fixed size 3 directly
        // inside a plain list is recorded as (1, 3).
        visit.lists.emplace_back(visit.depth, type->size);
        [[fallthrough]];
      case ArrowTypeId::List:
      case ArrowTypeId::LargeList:
      case ArrowTypeId::ListView:
      case ArrowTypeId::LargeListView:
      case ArrowTypeId::Map:
        if (type->children.empty()) {
          leaves.push_back(std::move(visit.lists));
        } else {
          stack.push_back(Visit{&type->children[0].type, visit.depth + 1, std::move(visit.lists)});
        }
        break;
      case ArrowTypeId::Struct:
        // A struct adds no list depth, and each child gets its own copy of the lists found so far.
        for (auto child = type->children.rbegin(); child != type->children.rend(); ++child) {
          stack.push_back(Visit{&child->type, visit.depth, visit.lists});
        }
        break;
      default:
        leaves.push_back(std::move(visit.lists));
    }
  }
  return leaves;
}

}  // namespace

std::optional<std::vector<std::vector<ListLevelState>>> pair_leaf_list_levels(
    const ParquetSchema& schema, std::span<const ArrowField> fields) {
  const auto repetitions = parquet_leaf_repetitions(schema);
  const auto lists = arrow_leaf_list_levels(fields);
  // Leaves are matched by position alone, so a differing count leaves no sound pairing.
  if (repetitions.size() != lists.size() || repetitions.size() != schema.leaves.size()) {
    return std::nullopt;
  }
  std::vector<std::vector<ListLevelState>> states(lists.size());
  for (std::size_t leaf = 0; leaf < lists.size(); ++leaf) {
    for (const auto& [depth, size] : lists[leaf]) {
      if (depth + 1 > 32'767 || size < 0) return std::nullopt;
      // The list at this depth needs a repeated Parquet ancestor at the same depth; the test also
      // guards the index below.
      if (static_cast<std::uint64_t>(depth) >= repetitions[leaf].size()) return std::nullopt;
      states[leaf].push_back(ListLevelState{depth + 1, repetitions[leaf][depth], size, false, 0});
    }
  }
  return states;
}

// Takes the levels of one leaf slot by slot, in stream order, with the counts carried in states.
// For an optional list of size 2 with threshold 2, slots (0, 2) and (1, 2) count two elements, and
// (0, 0) then closes that instance and starts a null one. An instance is compared with its size
// only when a later slot starts another, so the last one is still unchecked on return.
bool track_list_slot(std::vector<ListLevelState>& states, std::int64_t repetition,
                     std::int64_t definition) {
  for (ListLevelState& state : states) {
    if (repetition < state.repetition_level) {
      if (state.open && state.count != state.size) return false;
      // One level below the threshold the list is present but has no element. It still opens, with
      // count 0, so it passes at the next start only if its size is 0. Lower levels mean a null
      // list or ancestor, which owes no elements.
      state.open = definition >= state.definition_threshold - 1;
      state.count = 0;
    }
    // A higher repetition level continues a deeper list inside the current element, so it adds
    // nothing to this count.
    if (repetition <= state.repetition_level && definition >= state.definition_threshold) {
      if (!state.open || state.count >= state.size) return false;
      ++state.count;
    }
  }
  return true;
}

}  // namespace quelt::parquet
