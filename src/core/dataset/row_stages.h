// Row-stage marks: which computed items of a dataset's plan depend on
// something the items under consideration do not provide (a slot outside
// them, an item already marked, or a named relation that leads to one).
//
// The stage planners lay items out operands first and read the marks to
// decide what a mark means for their stage. The walk sees value nodes and
// named relations only through the two views below, which the binders and
// the relations layer implement over their own records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace quelt {

// A form-tagged read entry, as the marks test it.
namespace mark_read {
// A read of a slot; a slot at or beyond the marks counts as marked.
struct Slot {
  std::uint64_t slot = 0;
};
// A read of a named relation, by its id.
struct Relation {
  std::uint64_t relation = 0;
};
// A read made through a read record: the lookup or selection form carries
// its slot reads; the record's other form carries none and never counts.
struct Record {
  std::optional<std::vector<std::uint64_t>> slots;
};
// Any other form; it never counts.
struct Other {};
}  // namespace mark_read

using MarkRead = std::variant<mark_read::Slot, mark_read::Relation, mark_read::Record,
                              mark_read::Other>;

// One value node of an item's tree.
class MarkNode {
 public:
  virtual ~MarkNode();

  // The node kinds that depend on a mark whatever they read.
  virtual bool counts_unconditionally() const = 0;
  // The slots the node holds as direct operands; each lies below the marks.
  virtual std::span<const std::uint64_t> slot_operands() const = 0;
  // The node's form-tagged read entries.
  virtual std::span<const MarkRead> reads() const = 0;
  // The operand nodes (one, a list, or none).
  virtual std::uint64_t operand_count() const = 0;
  virtual const MarkNode& operand(std::uint64_t index) const = 0;
};

// What the walk of the relations layer over one relation's reads found.
struct RelationReadWalk {
  static constexpr std::uint8_t kNothingFound = 5;
  // kNothingFound, or the walk's finding (3: the id lies beyond the
  // relations; 0: deeper than its depth limit).
  std::uint8_t answer = kNothingFound;
  // Whether a slot it read lies within the marks and is marked.
  bool marked = false;
};

// The dataset's named relations, addressed by their position in the list.
class MarkRelations {
 public:
  virtual ~MarkRelations();

  virtual std::uint64_t relation_count() const = 0;
  // Whether a dependency entry or the source entry of the relation refers
  // to a declaration whose flag byte is set.
  virtual bool references_flagged_declaration(std::uint64_t id) const = 0;
  // Appends the targets of the relation's relation-read entries, in the
  // order first read list, primary read entry, second read list.
  virtual void append_relation_read_targets(std::uint64_t id,
                                            std::vector<std::uint64_t>& targets) const = 0;
  // The relations layer's recursive walk of the relation's reads.
  virtual RelationReadWalk walk_relation_reads(std::uint64_t id,
                                               std::span<const std::uint8_t> marks) const = 0;
};

// A computed item: the slot of its mark and the root of its value tree.
struct MarkItem {
  std::uint64_t slot = 0;
  const MarkNode* node = nullptr;
};

// One byte (0 or 1) per slot, `slot_count` long. Items are taken in list
// order and see the marks of the items before them only.
std::vector<std::uint8_t> mark_dependents(std::span<const MarkItem> items,
                                          std::uint64_t slot_count,
                                          const MarkRelations& relations);

// Whether a value tree depends on a mark: a node that counts
// unconditionally, a slot operand that is marked, or a read that counts;
// for trees that hold no slot of their own in the marks.
bool marks_tree_depends_on_mark(const MarkNode& root, std::span<const std::uint8_t> marks,
                                const MarkRelations& relations);

// Whether one read counts as marked; for reads held outside value nodes.
bool read_reaches_mark(const MarkRead& read, std::span<const std::uint8_t> marks,
                       const MarkRelations& relations);

// Whether reading the relation counts as marked.
bool reaches_marked_item(std::uint64_t relation, std::span<const std::uint8_t> marks,
                         const MarkRelations& relations);

}  // namespace quelt
