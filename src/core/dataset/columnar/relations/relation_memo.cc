/*
 * Remembers, per relation and row key, which row was selected and which frame was built, and can
 * take recent insertions back. A row-numbered key is looked for in paged arrays first and in a
 * hash map after that; store_result keeps a key in just one of the two. While a checkpoint is
 * open, the recording methods log what a rollback needs, and rollback walks that log backwards.
 * Checkpoints nest, so the log lives until the last open one closes.
 */
#include "core/dataset/columnar/relations/relation_memo.h"

#include <algorithm>
#include <bit>

#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/internal_error.h"
#include "core/memory_advice.h"

namespace quelt {
namespace {

inline constexpr std::uint64_t kMemoHashMultiplier = 0x517cc1b727220a95u;

// The rotation makes the order of the words count. The multiplier is odd, so the product loses
// nothing: multiplying by an odd number can be reversed modulo 2^64.
std::uint64_t add_memo_hash_word(std::uint64_t hash, std::uint64_t word) {
  return (std::rotl(hash, 5) ^ word) * kMemoHashMultiplier;
}

// Folds the high bits into the low ones, so that keys differing only high up still part in a table
// that picks buckets by low bits. Zero stays zero.
std::uint64_t finish_memo_hash(std::uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdu;
  hash ^= hash >> 33;
  return hash;
}

// The hash, the equality and store_result all ask this, so they agree on which kinds carry a
// number. Any other kind has a single entry per relation, whatever its value holds.
bool memo_key_has_payload(const RelationMemoKey& key) {
  return key.kind == RowOriginKind::DriverRow || key.kind == RowOriginKind::BuiltRow;
}

// The dense table of a row-numbered key.
DenseMemoTable& dense_table_of(RelationMemoSlot& entry, const RelationMemoKey& key) {
  // Any kind but DriverRow lands in table 1, so callers test memo_key_has_payload first.
  return entry.dense_results[key.kind == RowOriginKind::DriverRow ? 0 : 1];
}
const DenseMemoTable& dense_table_of(const RelationMemoSlot& entry, const RelationMemoKey& key) {
  return entry.dense_results[key.kind == RowOriginKind::DriverRow ? 0 : 1];
}

// This is 2: status EmptyDense over row 0. A stored result ends in the bits 0 or 1, so it can't be
// mistaken for an empty place.
inline constexpr std::uint64_t kEmptyDenseEntry = static_cast<std::uint64_t>(RelationStatus::EmptyDense);
// A dense table grows only while it stays at most about twice as long as
// the entries it holds, so sparse row numbers go to the hash map.
inline constexpr std::uint64_t kDenseMemoSlack = 2 * DenseMemoTable::kPageEntries;
// Rows at or above this do not fit a dense entry's word and go to the map.
inline constexpr std::uint64_t kDenseRowLimit = std::uint64_t{1} << 61;

// A result as one word: the row above the two bits of the status.
std::uint64_t dense_entry(const RelationResult& result) {
  // Row 5 selected becomes 5 << 2 = 20, and NoRow over row 0 becomes 1. Callers keep the row below
  // kDenseRowLimit, as the shift drops bits of rows from 2^62 on.
  return (result.row << 2) | static_cast<std::uint64_t>(result.status);
}

RelationResult dense_result(std::uint64_t entry) {
  return RelationResult{static_cast<RelationStatus>(entry & 3), entry >> 2};
}

// The dense place of a row number when its page exists, else null.
std::uint64_t* dense_memo_place(const DenseMemoTable& table, std::uint64_t number) {
  // Number 20000 is on page 2 at place 3616, since 2 * 8192 = 16384.
  const std::uint64_t page = number / DenseMemoTable::kPageEntries;
  if (page >= table.pages.size() || !table.pages[page]) return nullptr;
  return &table.pages[page][number % DenseMemoTable::kPageEntries];
}

// The dense entry of the key, or null when the key is not held there.
const std::uint64_t* held_dense_result(const RelationMemoSlot& entry, const RelationMemoKey& key) {
  if (!memo_key_has_payload(key)) return nullptr;
  const std::uint64_t* place = dense_memo_place(dense_table_of(entry, key), key.value);
  return place != nullptr && *place != kEmptyDenseEntry ? place : nullptr;
}

void erase_memo_result(RelationMemoSlot& entry, const RelationMemoKey& key) {
  if (memo_key_has_payload(key)) {
    DenseMemoTable& table = dense_table_of(entry, key);
    std::uint64_t* place = dense_memo_place(table, key.value);
    // An empty place proves nothing about the key: it may sit in the map, so the search goes on
    // there. The page itself stays allocated for later numbers.
    if (place != nullptr && *place != kEmptyDenseEntry) {
      *place = kEmptyDenseEntry;
      --table.held;
      return;
    }
  }
  entry.results.erase(key);
}

// A missing key and a key of kind Absent share one frame entry.
RelationMemoKey frame_map_key(const std::optional<RelationMemoKey>& key) {
  return key ? *key : RelationMemoKey{RowOriginKind::Absent, 0};
}

}  // namespace

std::uint64_t relation_memo_key_hash(const RelationMemoKey& key) {
  std::uint64_t hash = add_memo_hash_word(0, static_cast<std::uint64_t>(key.kind));
  // The number is hashed just for the kinds whose numbers are compared; otherwise two keys that
  // RelationMemoKeyEqual calls equal could hash apart and be stored twice.
  if (memo_key_has_payload(key)) hash = add_memo_hash_word(hash, key.value);
  return finish_memo_hash(hash);
}

std::uint64_t optional_memo_key_hash(const std::optional<RelationMemoKey>& key) {
  std::uint64_t hash = 0;
  if (key) {
    hash = add_memo_hash_word(hash, 1);
    hash = add_memo_hash_word(hash, static_cast<std::uint64_t>(key->kind));
    if (memo_key_has_payload(*key)) hash = add_memo_hash_word(hash, key->value);
  }
  return finish_memo_hash(hash);
}

bool RelationMemoKeyEqual::operator()(const RelationMemoKey& left,
                                      const RelationMemoKey& right) const {
  if (left.kind != right.kind) return false;
  return !memo_key_has_payload(left) || left.value == right.value;
}

bool insert_seen_key(MemoKeySet& seen, const RelationMemoKey& key) {
  return !seen.insert(key).second;
}

std::vector<std::uint64_t> pending_relation_keys(const RelationMemo& memo, std::uint32_t relation,
                                                 std::span<const RelationMemoKey> keys,
                                                 std::span<const std::uint64_t> positions,
                                                 MemoKeySet& seen) {
  std::vector<std::uint64_t> pending;
  for (std::uint64_t position : positions) {
    QUELT_CHECK_LT(position, keys.size(), "a pending position has a memo key");
    const RelationMemoKey& key = keys[position];
    if (key.kind == RowOriginKind::Absent) break;
    // needs_evaluation puts the key into `seen`, so of several positions with one key the first
    // alone is listed.
    if (memo.needs_evaluation(relation, key, seen)) pending.push_back(position);
  }
  return pending;
}

// The page pointers of a dense table lead into its own `owned` and `block`, so a plain copy would
// point into its source. Declaring the moves leaves the slot without copies.
RelationMemoSlot::RelationMemoSlot() = default;
RelationMemoSlot::RelationMemoSlot(RelationMemoSlot&&) noexcept = default;
RelationMemoSlot& RelationMemoSlot::operator=(RelationMemoSlot&&) noexcept = default;
RelationMemoSlot::~RelationMemoSlot() = default;

RelationMemo::RelationMemo(std::uint32_t base, std::uint32_t count) : base_(base), slots_(count) {}
RelationMemo::RelationMemo(RelationMemo&&) noexcept = default;

RelationMemo region_relation_state(const PlanView& plan, std::uint32_t region) {
  const PlanRegion range = plan.region(region);
  // Checked before the subtraction below, which is unsigned and would wrap to a huge slot count.
  QUELT_CHECK_LE(range.first_relation, range.end_relation, "a region's relation range");
  return RelationMemo(range.first_relation, range.end_relation - range.first_relation);
}
RelationMemo& RelationMemo::operator=(RelationMemo&&) noexcept = default;
RelationMemo::~RelationMemo() = default;

RelationMemoSlot& RelationMemo::slot(std::uint32_t relation) {
  // This check keeps the unsigned difference from wrapping. With base 10 and four slots, relation
  // 12 is slot 2 and relation 14 fails the next check.
  QUELT_CHECK(relation >= base_, "a memo slot for the relation");
  QUELT_CHECK_LT(relation - base_, slots_.size(), "a memo slot for the relation");
  return slots_[relation - base_];
}

const RelationMemoSlot& RelationMemo::slot(std::uint32_t relation) const {
  QUELT_CHECK(relation >= base_, "a memo slot for the relation");
  QUELT_CHECK_LT(relation - base_, slots_.size(), "a memo slot for the relation");
  return slots_[relation - base_];
}

std::optional<RelationResult> RelationMemo::find_result(std::uint32_t relation,
                                                        const RelationMemoKey& key) const {
  const RelationMemoSlot& entry = slot(relation);
  if (const std::uint64_t* dense = held_dense_result(entry, key)) return dense_result(*dense);
  // Spares hashing the key when the map holds nothing, as is usual once results are dense.
  if (entry.results.empty()) return std::nullopt;
  const auto found = entry.results.find(key);
  if (found == entry.results.end()) return std::nullopt;
  return found->second;
}

// Puts a result in the dense table or the map and takes the key out of the other one. It writes no
// log entry, which is what lets rollback use it.
void RelationMemo::store_result(RelationMemoSlot& entry, const RelationMemoKey& key,
                                RelationResult result) {
  QUELT_CHECK(result.status != RelationStatus::EmptyDense, "a memo result selects a row or none");
  if (memo_key_has_payload(key) && result.row < kDenseRowLimit) {
    DenseMemoTable& table = dense_table_of(entry, key);
    std::uint64_t* place = dense_memo_place(table, key.value);
    // An empty table accepts numbers up to 16383, so pages 0 and 1; with 10000 entries held the
    // bound is 36384. A number on a page already held needs no such test.
    if (place == nullptr && key.value < 2 * table.held + kDenseMemoSlack) {
      const std::uint64_t page = key.value / DenseMemoTable::kPageEntries;
      if (page >= table.pages.size()) table.pages.resize(page + 1, nullptr);
      // The new page is uninitialised, so it must be filled with the empty mark before a lookup
      // reads it. Pages skipped by the resize stay null.
      table.owned.push_back(std::make_unique_for_overwrite<std::uint64_t[]>(DenseMemoTable::kPageEntries));
      table.pages[page] = table.owned.back().get();
      std::fill_n(table.pages[page], DenseMemoTable::kPageEntries, kEmptyDenseEntry);
      place = dense_memo_place(table, key.value);
    }
    if (place != nullptr) {
      if (*place == kEmptyDenseEntry) {
        // The key may have gone to the map before the table reached it.
        if (!entry.results.empty()) entry.results.erase(key);
        ++table.held;
      }
      *place = dense_entry(result);
      return;
    }
  } else if (memo_key_has_payload(key)) {
    // A row too large for a dense entry: the map holds the key instead.
    DenseMemoTable& table = dense_table_of(entry, key);
    if (std::uint64_t* place = dense_memo_place(table, key.value); place != nullptr && *place != kEmptyDenseEntry) {
      *place = kEmptyDenseEntry;
      --table.held;
    }
  }
  // Reached by keys without a number, by numbers too sparse for the table and by rows too large
  // for it. None of them has a dense entry at this point.
  entry.results.insert_or_assign(key, result);
}

void RelationMemo::record_result(std::uint32_t relation, const RelationMemoKey& key,
                                 RelationResult result) {
  RelationMemoSlot& entry = slot(relation);
  if (open_checkpoints_ > 0) {
    // Read before store_result overwrites it. `replaced` tells rollback whether `previous` is a
    // real result or just a filler.
    const std::optional<RelationResult> previous = find_result(relation, key);
    undo_.push_back(UndoEntry{relation, false, previous.has_value(), key, previous.value_or(RelationResult{})});
  }
  store_result(entry, key, result);
}

// With a checkpoint open, fresh runs are logged as one entry and the rest goes through
// record_result; with none open, results are written straight into the pages. Order matters in
// both, as a repeated number keeps its last result.
void RelationMemo::record_row_results(std::uint32_t relation, RowOriginKind kind,
                                      std::span<const std::uint64_t> numbers,
                                      std::span<const RelationResult> results) {
  QUELT_CHECK_EQ(numbers.size(), results.size(), "a result per row number");
  RelationMemoSlot& entry = slot(relation);
  DenseMemoTable& table = entry.dense_results[kind == RowOriginKind::DriverRow ? 0 : 1];
  if (open_checkpoints_ > 0) {
    // A run of consecutive numbers whose places are held and empty, with no
    // key in the map, is inserted afresh: it is logged as one entry.
    std::uint64_t i = 0;
    while (i < numbers.size()) {
      std::uint64_t end = i;
      // An empty map together with an empty place shows that the key had no result, so no earlier
      // one has to be saved.
      if (memo_key_has_payload(RelationMemoKey{kind, 0}) && entry.results.empty()) {
        for (; end < numbers.size(); ++end) {
          const RelationResult result = results[end];
          // On held, empty places the numbers 100, 101, 102, 200 make two runs, of three and of
          // one. A repeated 100 ends its run and is then logged as a replacement by record_result.
          if ((end > i && numbers[end] != numbers[end - 1] + 1) || result.row >= kDenseRowLimit ||
              result.status == RelationStatus::EmptyDense) {
            break;
          }
          std::uint64_t* place = dense_memo_place(table, numbers[end]);
          if (place == nullptr || *place != kEmptyDenseEntry) break;
          *place = dense_entry(result);
        }
      }
      if (end > i) {
        // Added before the next record_result, because store_result reads `held` to decide whether
        // the table may grow.
        table.held += end - i;
        undo_.push_back(UndoEntry{relation, false, false, RelationMemoKey{kind, numbers[i]}, RelationResult{}, end - i});
        i = end;
        continue;
      }
      // Takes a number that could not start a run. If this adds a page, the numbers after it may
      // form runs again.
      record_result(relation, RelationMemoKey{kind, numbers[i]}, results[i]);
      ++i;
    }
    return;
  }
  std::uint64_t i = 0;
  while (i < numbers.size()) {
    // A run of places on pages already held, written in place; the entry
    // that ends it takes store_result's road, which may add a page.
    std::uint64_t* const* const pages = table.pages.data();
    // Taken anew on each round: store_result below can resize `pages`, which moves the pointer
    // array, and can put the first key into the map.
    const std::uint64_t page_count = table.pages.size();
    const bool mapped = !entry.results.empty();
    std::uint64_t added = 0;
    for (; i < numbers.size(); ++i) {
      const RelationResult result = results[i];
      const std::uint64_t page = numbers[i] / DenseMemoTable::kPageEntries;
      if (result.row >= kDenseRowLimit || result.status == RelationStatus::EmptyDense ||
          page >= page_count || pages[page] == nullptr) {
        break;
      }
      std::uint64_t& place = pages[page][numbers[i] % DenseMemoTable::kPageEntries];
      if (place == kEmptyDenseEntry) {
        // A key may have gone to the map earlier; leaving it there would keep it in both places.
        if (mapped) entry.results.erase(RelationMemoKey{kind, numbers[i]});
        ++added;
      }
      place = dense_entry(result);
    }
    table.held += added;
    if (i == numbers.size()) break;
    store_result(entry, RelationMemoKey{kind, numbers[i]}, results[i]);
    ++i;
  }
}

void RelationMemo::reserve_row_results(std::uint32_t relation, RowOriginKind kind, std::uint64_t first,
                                       std::uint64_t count) {
  if (count == 0 || (kind != RowOriginKind::DriverRow && kind != RowOriginKind::BuiltRow)) return;
  DenseMemoTable& table = slot(relation).dense_results[kind == RowOriginKind::DriverRow ? 0 : 1];
  // A table not yet begun takes the block wherever its numbers start (a
  // later template's rows are numbered after the earlier ones'): the block
  // holds the pages of the numbers asked for, the pages below it are null.
  if (!table.pages.empty()) return;
  // Written as a subtraction so that first + count can't overflow.
  if (first >= kDenseRowLimit || count > kDenseRowLimit - first) return;
  const std::uint64_t first_page = first / DenseMemoTable::kPageEntries;
  // For first 20000 and count 10000 the last number is 29999 on page 3, so the block covers pages
  // 2 and 3 and end_page is 4.
  const std::uint64_t end_page = (first + count - 1) / DenseMemoTable::kPageEntries + 1;
  // The null pointers below the block stay small beside it.
  if (first_page > 64 * (end_page - first_page) + 1024) return;
  const std::uint64_t entries = (end_page - first_page) * DenseMemoTable::kPageEntries;
  reserve_offered(table.block, entries);
  // Page pointers lead into this block, so it may be assigned only while the table has no pages.
  // `held` stays 0, as every place is still empty.
  table.block.assign(entries, kEmptyDenseEntry);
  table.pages.assign(end_page, nullptr);
  for (std::uint64_t page = first_page; page < end_page; ++page) {
    table.pages[page] = table.block.data() + (page - first_page) * DenseMemoTable::kPageEntries;
  }
}

void RelationMemo::forget_result(std::uint32_t relation, const RelationMemoKey& key) {
  erase_memo_result(slot(relation), key);
}

bool RelationMemo::needs_evaluation(std::uint32_t relation, const RelationMemoKey& key,
                                    MemoKeySet& seen) const {
  // Looked up first, so a key already answered is not added to `seen`.
  if (find_result(relation, key)) return false;
  return !insert_seen_key(seen, key);
}

std::optional<FrameWindow> RelationMemo::find_frame(
    std::uint32_t relation, const std::optional<RelationMemoKey>& key) const {
  const RelationMemoSlot& entry = slot(relation);
  const auto found = entry.frames.find(frame_map_key(key));
  if (found == entry.frames.end()) return std::nullopt;
  return found->second;
}

void RelationMemo::record_frame(std::uint32_t relation, const std::optional<RelationMemoKey>& key,
                                FrameWindow window) {
  RelationMemoSlot& entry = slot(relation);
  const RelationMemoKey stored = frame_map_key(key);
  // `window` is passed as an lvalue and so copied, which leaves it whole for the branch that
  // replaces an existing frame.
  const auto [place, inserted] = entry.frames.try_emplace(stored, window);
  if (!inserted) {
    if (open_checkpoints_ > 0) undone_frames_.push_back(std::move(place->second));
    place->second = std::move(window);
  }
  // An entry marked as replaced has exactly one window waiting in undone_frames_; rollback relies
  // on that pairing.
  if (open_checkpoints_ > 0) undo_.push_back(UndoEntry{relation, true, !inserted, stored, RelationResult{}});
}

std::uint64_t RelationMemo::checkpoint() {
  ++open_checkpoints_;
  return undo_.size();
}

void RelationMemo::close_checkpoint() {
  if (open_checkpoints_ > 0) --open_checkpoints_;
  // An outer checkpoint may still roll back what an inner one kept, so the log stays until the
  // count reaches zero. The swaps then free the memory, which clear() would hold on to.
  if (open_checkpoints_ > 0) return;
  std::vector<UndoEntry>().swap(undo_);
  std::vector<FrameWindow>().swap(undone_frames_);
}

// Going backwards matters when a key was inserted and then replaced: the first result comes back,
// and then the key goes.
void RelationMemo::rollback(std::uint64_t checkpoint) {
  while (undo_.size() > checkpoint) {
    const UndoEntry entry = undo_.back();
    undo_.pop_back();
    RelationMemoSlot& target = slot(entry.relation);
    if (entry.frame_map) {
      if (entry.replaced) {
        QUELT_CHECK(!undone_frames_.empty(), "a replaced frame waits for its rollback");
        target.frames.insert_or_assign(entry.key, std::move(undone_frames_.back()));
        undone_frames_.pop_back();
      } else {
        target.frames.erase(entry.key);
      }
    } else if (entry.replaced) {
      // Stored without logging; record_result would append to the very log this loop is emptying.
      store_result(target, entry.key, entry.previous);
    } else {
      // A run of 3 from number 100 erases 100, 101 and 102. Entries logged singly have a run of 1.
      for (std::uint64_t offset = 0; offset < entry.run; ++offset) {
        erase_memo_result(target, RelationMemoKey{entry.key.kind, entry.key.value + offset});
      }
    }
  }
  close_checkpoint();
}

void RelationMemo::release(std::uint64_t /*checkpoint*/) { close_checkpoint(); }

// Replaces whole slots without logging it, and leaves the undo log as it is.
void RelationMemo::reset_relations(std::span<const std::uint32_t> relations) {
  for (std::uint32_t relation : relations) slot(relation) = RelationMemoSlot();
}

// The count of open checkpoints is not reset, so each of them still has to be closed.
void RelationMemo::renew() {
  for (RelationMemoSlot& entry : slots_) entry = RelationMemoSlot();
  undo_.clear();
  undone_frames_.clear();
}

}  // namespace quelt
