// The run's cache of named relations: per relation, the selected row per
// memo key, the materialised frames, the lookup indexes over the relation's
// rows and the answers of filters that do not read the current row.
//
// While a checkpoint is open every insertion into the two keyed maps is
// logged, so that a speculative evaluation can roll back to its checkpoint;
// with none open nothing is logged, as nothing can be rolled back.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/large_blocks.h"

namespace quelt {

class RelatedIndex;
struct RelationRowRecords;
struct ViewColumnWords;

// The key a relation's answer for one row is remembered under: the row's
// origin. A driver row and a built row carry a number; Absent stands for
// "no key" in the frame map (a frame that does not depend on the current
// row).
using RelationMemoKey = RowOrigin;

// The multiplicative word hash of a memo key (the kind's number, then the
// number of a driver or built row), finished with the 64-bit mixer.
std::uint64_t relation_memo_key_hash(const RelationMemoKey& key);
// The frame map's hash of an optional key: none hashes no word; a key hashes
// the words 1, its kind and, for a driver or built row, its number.
std::uint64_t optional_memo_key_hash(const std::optional<RelationMemoKey>& key);

// Keys without a row number compare by kind alone.
struct RelationMemoKeyHash {
  std::size_t operator()(const RelationMemoKey& key) const {
    return static_cast<std::size_t>(relation_memo_key_hash(key));
  }
};
struct RelationMemoKeyEqual {
  bool operator()(const RelationMemoKey& left, const RelationMemoKey& right) const;
};
using MemoKeySet = std::unordered_set<RelationMemoKey, RelationMemoKeyHash, RelationMemoKeyEqual>;

// Whether the key was already in the set; it is in the set afterwards.
bool insert_seen_key(MemoKeySet& seen, const RelationMemoKey& key);

// Whether a relation selected a row for a key. The codes are those of a
// dense memo entry's low bits, where EmptyDense marks a place not filled.
enum class RelationStatus : std::uint8_t { Selected = 0, NoRow = 1, EmptyDense = 2 };

struct RelationResult {
  RelationStatus status = RelationStatus::Selected;
  std::uint64_t row = 0;  // the selected row of the relation's source
  friend bool operator==(const RelationResult&, const RelationResult&) = default;
};

// A shared frame and the rows of it that a relation answers.
struct FrameWindow {
  std::shared_ptr<const Frame> frame;
  std::uint64_t first = 0;
  std::uint64_t rows = 0;
  // The frame's column descriptors, shared with the frame.
  std::shared_ptr<const std::vector<FieldDescriptor>> fields{};
};

// A lookup index slot: not built yet, built and found unusable (the key
// cells do not fit the key columns' types), or built.
struct SlotIndex {
  enum class State : std::uint8_t { NotBuilt, NoIndex, Built };
  State state = State::NotBuilt;
  std::shared_ptr<const RelatedIndex> index;
};

// Results under row numbers, held in fixed pages so that growing the table
// never moves them; a page is allocated when a number first reaches it, or
// the pages of a run of numbers all at once, in one block. An entry is one
// word: the selected row, whether one of several was chosen and the status
// (the status 2 marks an empty entry).
struct DenseMemoTable {
  static constexpr std::uint64_t kPageEntries = 8192;
  // By page number, null where no page is held; each lies in `owned` or in
  // `block`.
  std::vector<std::uint64_t*> pages;
  std::vector<std::unique_ptr<std::uint64_t[]>> owned;
  LargeVector<std::uint64_t> block;
  std::uint64_t held = 0;  // entries held
};

struct RelationMemoSlot {
  RelationMemoSlot();
  RelationMemoSlot(RelationMemoSlot&&) noexcept;
  RelationMemoSlot& operator=(RelationMemoSlot&&) noexcept;
  ~RelationMemoSlot();

  // One byte per row of the relation's source: 2 not tested, 1 true, 0 false
  // or missing.
  std::optional<std::vector<std::uint8_t>> filter_answers;
  SlotIndex selection_index;
  SlotIndex candidate_index;
  // Results of row-numbered keys (driver rows, then built rows) whose number
  // is dense enough, indexed by the number; other keys go to `results`.
  // A key is in one of the two, never both.
  DenseMemoTable dense_results[2];
  std::unordered_map<RelationMemoKey, RelationResult, RelationMemoKeyHash, RelationMemoKeyEqual>
      results;
  std::unordered_map<RelationMemoKey, FrameWindow, RelationMemoKeyHash, RelationMemoKeyEqual>
      frames;
  // Whether the relation reads its donor region; none until first asked.
  std::optional<bool> donor;
  // Columns of the relation's source that the batch selection read once, by
  // column; null when the column has no words.
  std::unordered_map<std::uint64_t, std::shared_ptr<const ViewColumnWords>> column_words;
  // The batch selection's records of range bounds and one looked-up field
  // per source row, by the looked-up column; they point into column_words.
  std::unordered_map<std::uint64_t, std::shared_ptr<const RelationRowRecords>> row_records;
};

class PlanView;
class RelationMemo;

// The frames of a partitioned run that every partition reads alike: a pair
// relation joined over the whole driver, and a derived relation over a
// declared input that no reading row hands values to. The first partition
// that needs one builds it, counting its handlers as the unpartitioned run
// would, and the later partitions read it as built. The partition that
// built a frame keeps to its own memo, whose checkpoints may take the frame
// back with the handler counts of a failed attempt.
struct SharedRelationFrame {
  FrameWindow window;
  std::uint64_t partition = 0;
};
struct SharedRelationFrames {
  std::unordered_map<std::uint32_t, SharedRelationFrame> frames;
  // The selection indexes of lookups over declared inputs, which every
  // partition reads alike, by relation: built by the first partition that
  // selects through one.
  std::unordered_map<std::uint32_t, SlotIndex> input_indexes;
  // The batch selection's column words and records over declared inputs, by
  // relation and column, alike in every partition: made by the first
  // partition that reads them.
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::shared_ptr<const ViewColumnWords>>
      input_column_words;
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::shared_ptr<const RelationRowRecords>>
      input_records;
};

// The positions (in order) whose key the relation still has to evaluate:
// neither answered in the memo nor already in `seen` (to which they are
// added). An absent key ends the list.
std::vector<std::uint64_t> pending_relation_keys(const RelationMemo& memo, std::uint32_t relation,
                                                 std::span<const RelationMemoKey> keys,
                                                 std::span<const std::uint64_t> positions,
                                                 MemoKeySet& seen);

class RelationMemo {
 public:
  // One empty slot per relation id in [base, base + count).
  RelationMemo(std::uint32_t base, std::uint32_t count);
  RelationMemo(RelationMemo&&) noexcept;
  RelationMemo& operator=(RelationMemo&&) noexcept;
  ~RelationMemo();

  std::uint32_t base() const { return base_; }
  std::uint64_t slot_count() const { return slots_.size(); }
  // A relation id outside the slots is a broken plan invariant.
  RelationMemoSlot& slot(std::uint32_t relation);
  const RelationMemoSlot& slot(std::uint32_t relation) const;

  std::optional<RelationResult> find_result(std::uint32_t relation,
                                            const RelationMemoKey& key) const;
  void record_result(std::uint32_t relation, const RelationMemoKey& key, RelationResult result);
  // Records the results of row-numbered keys of one kind (a driver or a
  // built row), `numbers[i]` answered by `results[i]`, as record_result
  // records them one after another.
  void record_row_results(std::uint32_t relation, RowOriginKind kind,
                          std::span<const std::uint64_t> numbers,
                          std::span<const RelationResult> results);
  // Makes the places of row numbers [first, first + count) of one kind in
  // one block, before a caller records results for most of them, when the
  // relation's table of that kind holds no page yet (and `first` is not far
  // beyond the block); otherwise does nothing. What is recorded and found is the same
  // either way.
  void reserve_row_results(std::uint32_t relation, RowOriginKind kind, std::uint64_t first,
                           std::uint64_t count);
  // Takes back a result the caller recorded for a key that had none, for a
  // caller that undoes its own insertions; an open checkpoint's log still
  // holds the insertion, whose rollback then finds nothing to undo.
  void forget_result(std::uint32_t relation, const RelationMemoKey& key);
  // Whether the key still needs an evaluation: false when a result is held
  // or the key is already in `seen`; true (and the key added to `seen`) once.
  bool needs_evaluation(std::uint32_t relation, const RelationMemoKey& key, MemoKeySet& seen) const;

  std::optional<FrameWindow> find_frame(std::uint32_t relation,
                                        const std::optional<RelationMemoKey>& key) const;
  void record_frame(std::uint32_t relation, const std::optional<RelationMemoKey>& key,
                    FrameWindow window);

  // Opens a checkpoint of a speculative evaluation (the undo log's length);
  // every checkpoint is closed once, by `rollback` or `release`.
  std::uint64_t checkpoint();
  // Undoes every insertion logged after the checkpoint, latest first: a key
  // inserted afresh goes, a key whose entry was replaced gets its earlier
  // entry back. A checkpoint at or beyond the log's length undoes nothing.
  // Closes the checkpoint.
  void rollback(std::uint64_t checkpoint);
  // Closes the checkpoint and keeps what was inserted since; the log is
  // dropped once no checkpoint is open.
  void release(std::uint64_t checkpoint);
  // The undo log's length.
  std::uint64_t logged() const { return undo_.size(); }
  // Empties the slots of the listed relations (filter answers, indexes,
  // results and frames); used for the relations over the dataset's own rows,
  // which see new rows after every template.
  void reset_relations(std::span<const std::uint32_t> relations);
  // Empties every slot; the log is cleared with them.
  void renew();

 private:
  // One logged insertion. The frames that insertions replaced wait in
  // `undone_frames_` in log order, so the latest is at its back. A result
  // inserted afresh may stand for `run` of them, under the row numbers from
  // the key's on.
  struct UndoEntry {
    std::uint32_t relation = 0;
    bool frame_map = false;
    bool replaced = false;
    RelationMemoKey key;
    RelationResult previous;
    std::uint64_t run = 1;
  };

  void store_result(RelationMemoSlot& entry, const RelationMemoKey& key, RelationResult result);
  void close_checkpoint();

  std::uint32_t base_;
  std::vector<RelationMemoSlot> slots_;
  std::vector<UndoEntry> undo_;
  std::vector<FrameWindow> undone_frames_;
  std::uint64_t open_checkpoints_ = 0;
};

// The fresh relation state an execution context starts a region's
// completion with: one empty slot per relation of the region, in id order.
RelationMemo region_relation_state(const PlanView& plan, std::uint32_t region);

}  // namespace quelt
