/*
 * Checks how marks spread through items and relations, using fakes whose answers are set by hand.
 * Items are handled in list order, and an item is marked when something in its node tree counts
 * unconditionally, reads a marked slot or reads a relation that reaches a mark. The relation fake
 * also logs which ids are asked about and how often a walk is made, so the tests can check the
 * visiting order as well as the answer.
 */
#include "core/dataset/row_stages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/internal_error.h"

namespace quelt {
namespace {

using Marks = std::vector<std::uint8_t>;

// Owns its operands, while the spans it returns only borrow its vectors. Those vectors must not
// change while a span is in use.
struct FakeNode final : MarkNode {
  bool always = false;
  std::vector<std::uint64_t> slots;
  std::vector<MarkRead> read_entries;
  std::vector<std::unique_ptr<FakeNode>> operands;

  bool counts_unconditionally() const override { return always; }
  std::span<const std::uint64_t> slot_operands() const override { return slots; }
  std::span<const MarkRead> reads() const override { return read_entries; }
  std::uint64_t operand_count() const override { return operands.size(); }
  // The bounds check in at() turns a wrong index into an exception that fails the test.
  const MarkNode& operand(std::uint64_t index) const override { return *operands.at(index); }
};

std::unique_ptr<FakeNode> slot_node(std::vector<std::uint64_t> slots) {
  auto node = std::make_unique<FakeNode>();
  node->slots = std::move(slots);
  return node;
}

std::unique_ptr<FakeNode> read_node(MarkRead read) {
  auto node = std::make_unique<FakeNode>();
  node->read_entries.push_back(std::move(read));
  return node;
}

// Wraps a node in `depth` single-operand nodes that read nothing.
std::unique_ptr<FakeNode> nested(std::unique_ptr<FakeNode> node, int depth) {
  // Each pass moves the current node under a new parent, so a depth of 0 returns the node itself.
  for (int level = 0; level < depth; ++level) {
    auto parent = std::make_unique<FakeNode>();
    parent->operands.push_back(std::move(node));
    node = std::move(parent);
  }
  return node;
}

// A relation's id is its position in the list. The reads field holds ids of other relations, while
// walked_slots holds positions in the marks.
struct FakeRelation {
  bool flagged = false;
  std::vector<std::uint64_t> reads;
  std::vector<std::uint64_t> walked_slots;  // what the relations layer's walk reads
};

struct FakeRelations final : MarkRelations {
  std::vector<FakeRelation> list;
  // The log and the counter are mutable because the overridden methods that update them are const.
  mutable std::vector<std::uint64_t> examined;
  mutable int walks = 0;

  std::uint64_t relation_count() const override { return list.size(); }
  bool references_flagged_declaration(std::uint64_t id) const override {
    examined.push_back(id);
    return list.at(id).flagged;
  }
  void append_relation_read_targets(std::uint64_t id,
                                    std::vector<std::uint64_t>& targets) const override {
    const auto& reads = list.at(id).reads;
    targets.insert(targets.end(), reads.begin(), reads.end());
  }
  RelationReadWalk walk_relation_reads(std::uint64_t id,
                                       std::span<const std::uint8_t> marks) const override {
    ++walks;
    RelationReadWalk walk;
    // An id past the list gets an answer here, whereas list.at() in the two methods above throws.
    // A search must therefore settle such an id without calling them.
    if (id >= list.size()) return {3, false};
    for (const std::uint64_t slot : list[id].walked_slots) {
      // A slot beyond the marks is skipped here, so it does not mark the walk.
      if (slot < marks.size() && marks[slot] != 0) walk.marked = true;
    }
    return walk;
  }
};

Marks run_marks(const std::vector<std::pair<std::uint64_t, const FakeNode*>>& items,
                std::uint64_t slot_count, const FakeRelations& relations = {}) {
  std::vector<MarkItem> list;
  // Items only borrow their nodes, so the caller has to keep the nodes alive until the marks are
  // returned.
  for (const auto& [slot, node] : items) list.push_back({slot, node});
  return mark_dependents(list, slot_count, relations);
}

TEST(RowStageMarks, MarksFlowForwardFromSlotsBeyondTheMarks) {
  EXPECT_EQ(run_marks({}, 3), (Marks{0, 0, 0}));

  // Item at slot 1 reads slot 5 through a read entry: beyond the marks, so marked.
  const auto beyond = read_node(mark_read::Slot{5});
  // Item at slot 2 reads slot 1 as a direct operand, two levels down.
  const auto reader = nested(slot_node({1}), 2);
  const auto plain = slot_node({0});
  // Slot 1 is marked first because 5 lies beyond the 3 marks, and then the item at slot 2 finds
  // slot 1 marked. The item at slot 0 reads only its own unmarked slot and stays 0.
  EXPECT_EQ(run_marks({{1, beyond.get()}, {2, reader.get()}, {0, plain.get()}}, 3),
            (Marks{0, 1, 1}));
  // The reader before the item it reads sees no mark yet.
  EXPECT_EQ(run_marks({{2, reader.get()}, {1, beyond.get()}}, 3), (Marks{0, 1, 0}));

  // A read record counts through any of its slot reads; its other form never does.
  const auto record = read_node(mark_read::Record{std::vector<std::uint64_t>{0, 9}});
  const auto other_record = read_node(mark_read::Record{});
  const auto always = nested(std::make_unique<FakeNode>(), 1);
  // The flag is set on the operand and not on the root, so the search has to go down the tree to
  // find it.
  always->operands.front()->always = true;
  EXPECT_EQ(run_marks({{0, record.get()}, {1, other_record.get()}, {2, always.get()}}, 3),
            (Marks{1, 0, 1}));
}

TEST(RowStageMarks, OutOfRangeSlotsAreBrokenInvariants) {
  // A direct operand past the marks throws, unlike a read entry past them, which counts as marked.
  // The second case puts the item's own slot out of range.
  const auto direct = slot_node({3});
  EXPECT_THROW(run_marks({{0, direct.get()}}, 3), InternalError);
  const auto plain = slot_node({});
  EXPECT_THROW(run_marks({{3, plain.get()}}, 3), InternalError);
}

TEST(RowStageMarks, RelationsReachMarks) {
  FakeRelations relations;
  // 0: plain; 1: flagged declaration; 2 reads 0; 3 reads itself; 4 reads 5 (declared
  // later); 5 reads 2 and 0 (0 reached twice); 6 walks slot 1.
  relations.list = {{},         {true, {}, {}}, {false, {0}, {}}, {false, {3}, {}},
                    {false, {5}, {}}, {false, {2, 0}, {}}, {false, {}, {1}}};
  const Marks marks{0, 1};
  EXPECT_FALSE(reaches_marked_item(0, marks, relations));
  EXPECT_TRUE(reaches_marked_item(1, marks, relations));
  // Relations 3 and 4 reach no flag and no marked slot. They answer true because one reads itself
  // and the other reads a later id: only reads of earlier relations are followed, and others count
  // as marked.
  EXPECT_TRUE(reaches_marked_item(3, marks, relations));
  EXPECT_TRUE(reaches_marked_item(4, marks, relations));
  EXPECT_TRUE(reaches_marked_item(7, marks, relations));
  EXPECT_TRUE(reaches_marked_item(6, marks, relations));
  EXPECT_FALSE(reaches_marked_item(6, Marks{0, 0}, relations));

  // The calls above have already filled the log and the counter, so both are reset before this
  // search is measured.
  relations.examined.clear();
  relations.walks = 0;
  EXPECT_FALSE(reaches_marked_item(5, marks, relations));
  // The search takes the last pending read first: 5 adds 2 and 0, then 0 is examined, then 2,
  // whose own read of 0 is not examined again. One walk serves the whole search.
  EXPECT_EQ(relations.examined, (std::vector<std::uint64_t>{5, 0, 2}));
  EXPECT_EQ(relations.walks, 1);

  // A relation that reaches a flagged one through an earlier relation.
  relations.list[2].reads = {1};
  // The path is now 5 to 2 to 1, and relation 1 is flagged.
  EXPECT_TRUE(reaches_marked_item(5, marks, relations));

  // Id 9 is past the seven relations and counts as marked.
  EXPECT_TRUE(read_reaches_mark(mark_read::Relation{9}, marks, relations));
  EXPECT_TRUE(read_reaches_mark(mark_read::Slot{1}, marks, relations));
  EXPECT_FALSE(read_reaches_mark(mark_read::Slot{0}, marks, relations));
  EXPECT_FALSE(read_reaches_mark(mark_read::Other{}, marks, relations));

  // An item reading a relation takes its answer.
  const auto item = read_node(mark_read::Relation{1});
  // No item writes slot 1, so it keeps its initial 0.
  EXPECT_EQ(run_marks({{0, item.get()}}, 2, relations), (Marks{1, 0}));
}

}  // namespace
}  // namespace quelt
