/*
 * Remembers, per relation, the result chosen and the frame window built for a memo key, and can
 * take recent entries back. Each relation has a slot with one map for results and one for frames;
 * both record methods also append to one shared undo log, which rollback unwinds to an earlier
 * length. The hash and equality functions treat a key's value as meaningful for kinds 1 and 2
 * only, and must agree on that for the maps to find their entries.
 */
#include "core/dataset/columnar/relation_memo.h"

#include <bit>

#include "core/dataset/columnar/key_index.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

inline constexpr std::uint64_t kMemoHashMultiplier = 0x517cc1b727220a95u;

std::uint64_t add_memo_hash_word(std::uint64_t hash, std::uint64_t word) {
  return (std::rotl(hash, 5) ^ word) * kMemoHashMultiplier;
}

// Multiplication carries bits only upward, so the shifts fold the high half back into the low bits
// that pick a bucket.
std::uint64_t finish_memo_hash(std::uint64_t hash) {
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdu;
  hash ^= hash >> 33;
  return hash;
}

bool memo_key_has_payload(const RelationMemoKey& key) { return key.kind == 1 || key.kind == 2; }

// A missing key is stored under the reserved kind with value 0, so a relation's unkeyed frame has
// a map entry like any other.
RelationMemoKey frame_map_key(const std::optional<RelationMemoKey>& key) {
  return key ? *key : RelationMemoKey{kAbsentMemoKeyKind, 0};
}

}  // namespace

std::uint64_t relation_memo_key_hash(const RelationMemoKey& key) {
  std::uint64_t hash = add_memo_hash_word(0, key.kind);
  if (memo_key_has_payload(key)) hash = add_memo_hash_word(hash, key.value);
  return finish_memo_hash(hash);
}

// The leading word 1 marks a present key. Without it a key of kind 0 would hash to 0, the same as
// no key at all.
std::uint64_t optional_memo_key_hash(const std::optional<RelationMemoKey>& key) {
  std::uint64_t hash = 0;
  if (key) {
    hash = add_memo_hash_word(hash, 1);
    hash = add_memo_hash_word(hash, key->kind);
    if (memo_key_has_payload(*key)) hash = add_memo_hash_word(hash, key->value);
  }
  return finish_memo_hash(hash);
}

// Values are ignored for kinds without a payload: two keys of kind 0 with values 5 and 9 are
// equal, and relation_memo_key_hash gives both the same hash.
bool RelationMemoKeyEqual::operator()(const RelationMemoKey& left,
                                      const RelationMemoKey& right) const {
  if (left.kind != right.kind) return false;
  return !memo_key_has_payload(left) || left.value == right.value;
}

// Returns true when the key was already in the set; otherwise adds it and returns false.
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
    // An absent key ends the scan instead of being skipped: with positions 0, 1, 2 and an absent
    // key at 1, position 2 is not looked at.
    if (key.kind == kAbsentMemoKeyKind) break;
    // Positions sharing a key yield one pending entry, the first, because this call adds the key
    // to seen.
    if (memo.needs_evaluation(relation, key, seen)) pending.push_back(position);
  }
  return pending;
}

RelationMemoSlot::RelationMemoSlot() = default;
RelationMemoSlot::RelationMemoSlot(RelationMemoSlot&&) noexcept = default;
RelationMemoSlot& RelationMemoSlot::operator=(RelationMemoSlot&&) noexcept = default;
RelationMemoSlot::~RelationMemoSlot() = default;

RelationMemo::RelationMemo(std::uint32_t base, std::uint32_t count) : base_(base), slots_(count) {}
RelationMemo::RelationMemo(RelationMemo&&) noexcept = default;
RelationMemo& RelationMemo::operator=(RelationMemo&&) noexcept = default;
RelationMemo::~RelationMemo() = default;

RelationMemoSlot& RelationMemo::slot(std::uint32_t relation) {
  // The subtraction below is unsigned, so a relation under base_ would wrap to a huge index. With
  // base_ 10 and 3 slots, relation 12 maps to index 2 and 13 fails the second check.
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
  // Spares hashing the key while the relation has no results.
  if (entry.results.empty()) return std::nullopt;
  const auto found = entry.results.find(key);
  if (found == entry.results.end()) return std::nullopt;
  return found->second;
}

void RelationMemo::record_result(std::uint32_t relation, const RelationMemoKey& key,
                                 RelationResult result) {
  RelationMemoSlot& entry = slot(relation);
  UndoEntry undo{false, relation, key, std::nullopt, std::nullopt};
  // try_emplace leaves an existing entry untouched, so the old result can still be saved for the
  // undo log before it is overwritten. An undo entry without a previous value means the key was
  // new.
  const auto [place, inserted] = entry.results.try_emplace(key, result);
  if (!inserted) {
    undo.previous_result = place->second;
    place->second = result;
  }
  undo_.push_back(std::move(undo));
}

bool RelationMemo::needs_evaluation(std::uint32_t relation, const RelationMemoKey& key,
                                    MemoKeySet& seen) const {
  // A known result returns before seen is touched; otherwise the key is marked, so asking again
  // with the same set gives false.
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
  UndoEntry undo{true, relation, stored, std::nullopt, std::nullopt};
  // The window is passed as an lvalue and so not moved from, which keeps it intact for the
  // overwrite below.
  const auto [place, inserted] = entry.frames.try_emplace(stored, window);
  if (!inserted) {
    undo.previous_frame = std::move(place->second);
    place->second = std::move(window);
  }
  undo_.push_back(std::move(undo));
}

// The checkpoint is a length of the undo log. Entries are undone newest first, so a key written
// twice since then passes back through its middle value to its oldest: with 5 entries and
// checkpoint 3, the fifth is undone, then the fourth. The maps are changed directly, since going
// through the record methods would log new entries and the loop would not end.
void RelationMemo::rollback(std::uint64_t checkpoint) {
  while (undo_.size() > checkpoint) {
    UndoEntry entry = std::move(undo_.back());
    undo_.pop_back();
    RelationMemoSlot& target = slot(entry.relation);
    if (entry.frame_map) {
      if (entry.previous_frame) {
        target.frames.insert_or_assign(entry.key, std::move(*entry.previous_frame));
      } else {
        target.frames.erase(entry.key);
      }
    } else if (entry.previous_result) {
      target.results.insert_or_assign(entry.key, *entry.previous_result);
    } else {
      target.results.erase(entry.key);
    }
  }
}

// Empties the named slots but leaves the undo log at its length, so checkpoints still count the
// same entries.
void RelationMemo::reset_relations(std::span<const std::uint32_t> relations) {
  for (std::uint32_t relation : relations) slot(relation) = RelationMemoSlot();
}

void RelationMemo::renew() {
  for (RelationMemoSlot& entry : slots_) entry = RelationMemoSlot();
  // With every slot emptied the old entries have nothing to restore; checkpoints count from 0
  // again, and earlier ones must not be reused.
  undo_.clear();
}

}  // namespace quelt
