/*
 * Splits a row count into ranges, either at equal steps or at places where an encoded key changes.
 * For the keyed cut, frames are fed in row order: each new key closes the group before it, and
 * closing a group decides whether a chunk boundary falls at that group's start. Keys of closed
 * groups are remembered, so a key that comes back marks the cut as not aligned. The final cut
 * closes the last group and turns the boundaries into ranges. State lives in the cut object
 * between calls, so a group may span several frames.
 */
#include "core/dataset/row_cut.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "core/internal_error.h"

namespace quelt {

std::string_view zero_chunk_size_text() { return "a chunk size is at least 1 row"; }

namespace {

// A key's hash: the 64-bit mixer over its bytes, eight at a time.
std::uint64_t closed_key_hash(std::string_view key) {
  // The length seeds the hash because the tail below is padded with zero bytes; without it a short
  // key and the same key with a zero byte appended would hash alike.
  std::uint64_t hash = 0x9e3779b97f4a7c15u ^ key.size();
  std::size_t at = 0;
  for (; at + 8 <= key.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, key.data() + at, 8);
    hash = (std::rotl(hash, 29) ^ word) * 0xff51afd7ed558ccdu;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, key.data() + at, key.size() - at);
  hash = (std::rotl(hash, 29) ^ tail) * 0xc4ceb9fe1a85ec53u;
  // Folds the high half into the low bits, the ones the slot mask picks from.
  return hash ^ (hash >> 32);
}

}  // namespace

std::string_view ClosedRowKeys::key_at(std::uint64_t index) const {
  const std::uint64_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(bytes_).substr(begin, ends_[index] - begin);
}

// Linear probing: returns the slot holding the key, or the empty slot where it would go. The mask
// needs a non-empty table whose size is a power of two. Bytes are compared after the hashes match,
// so a collision cannot pass for a held key.
std::uint64_t ClosedRowKeys::place_of(std::string_view key, std::uint64_t hash) const {
  const std::uint64_t mask = slots_.size() - 1;
  for (std::uint64_t place = hash & mask;; place = (place + 1) & mask) {
    const Slot& slot = slots_[place];
    if (slot.index_plus_one == 0) return place;
    if (slot.hash == hash && key_at(slot.index_plus_one - 1) == key) return place;
  }
}

void ClosedRowKeys::index_key(std::uint64_t index) {
  // At most half full, so that every probe ends at an empty slot.
  if (2 * (index + 1) > slots_.size()) {
    // The ninth key needs 18 slots, more than the first 16, so the table grows to 32.
    std::vector<Slot> larger(std::max<std::size_t>(16, std::bit_ceil(2 * (index + 1))));
    const std::uint64_t mask = larger.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.index_plus_one == 0) continue;
      // Stored hashes are reused and the keys are already distinct, so moving a slot needs no key
      // comparison.
      std::uint64_t place = slot.hash & mask;
      while (larger[place].index_plus_one != 0) place = (place + 1) & mask;
      larger[place] = slot;
    }
    slots_ = std::move(larger);
  }
  const std::string_view key = key_at(index);
  const std::uint64_t hash = closed_key_hash(key);
  const std::uint64_t place = place_of(key, hash);
  QUELT_CHECK(slots_[place].index_plus_one == 0, "a closed key is added once");
  slots_[place] = Slot{hash, index + 1};
}

void ClosedRowKeys::build_index() {
  indexed_ = true;
  for (std::uint64_t index = 0; index < ends_.size(); ++index) index_key(index);
}

bool ClosedRowKeys::contains(std::string_view key) {
  if (ends_.empty()) return false;
  // While keys ascend, the last one added is also the greatest.
  if (ascending_ && key > key_at(ends_.size() - 1)) return false;
  if (!indexed_) build_index();
  return slots_[place_of(key, closed_key_hash(key))].index_plus_one != 0;
}

void ClosedRowKeys::insert(std::string_view key) {
  // Must run before the append, while the last entry is still the previous key.
  if (ascending_ && !ends_.empty() && key <= key_at(ends_.size() - 1)) ascending_ = false;
  bytes_.append(key);
  ends_.push_back(bytes_.size());
  if (indexed_) index_key(ends_.size() - 1);
}

std::expected<RowCut, ZeroChunkSize> new_row_cut(std::span<const std::uint64_t> key_columns,
                                                 std::uint64_t chunk_size) {
  if (key_columns.empty() && chunk_size == 0) return std::unexpected(ZeroChunkSize{});
  RowCut cut;
  cut.key_columns.assign(key_columns.begin(), key_columns.end());
  cut.boundaries.push_back(0);
  cut.chunk_size = chunk_size;
  return cut;
}

void feed_row_cut(RowCut& cut, std::uint64_t frame_rows,
                  const std::function<bool(std::uint64_t, std::string&)>& encode_row) {
  const std::uint64_t before = cut.rows;
  // Rows are counted even after alignment is lost, since a cut by count uses nothing else.
  cut.rows += frame_rows;
  if (cut.key_columns.empty() || frame_rows == 0 || !cut.aligned) return;
  std::string key;
  for (std::uint64_t index = 0; index < frame_rows; ++index) {
    const std::uint64_t row = before + index;
    key.clear();
    if (!encode_row(index, key)) {
      cut.aligned = false;
      return;
    }
    if (cut.open && cut.pending->key == key) continue;
    // The old group is closed before the lookup, so its key is already among those searched. For
    // keys a, a, b, a the fourth row finds a and ends the aligned cut.
    close_row_group(cut, row);
    if (cut.closed_keys.contains(key)) {
      cut.aligned = false;
      return;
    }
    // The pending group's key keeps its buffer from group to group.
    if (!cut.pending) cut.pending.emplace();
    cut.pending->key.assign(key);
    cut.pending->first_row = row;
    cut.open = true;
  }
}

void close_row_group(RowCut& cut, std::uint64_t row) {
  if (!cut.open) return;
  const PendingRowGroup& group = *cut.pending;
  cut.open = false;
  QUELT_CHECK_LE(group.first_row, row, "a group ends after it starts");
  const std::uint64_t size = row - group.first_row;
  // A boundary goes before the group that would overflow the chunk, never inside it. With chunk
  // size 4 and groups of 3, 2 and 5 rows, boundaries fall at rows 3 and 5, giving chunks of 3, 2
  // and 5 rows.
  if (cut.current_chunk_rows > 0 && cut.chunk_size < cut.current_chunk_rows + size) {
    cut.boundaries.push_back(group.first_row);
    cut.current_chunk_rows = 0;
  }
  cut.current_chunk_rows += size;
  cut.closed_keys.insert(group.key);
}

std::optional<std::vector<RowRange>> cut_row_chunks(RowCut cut) {
  if (cut.key_columns.empty()) return equal_row_ranges(cut.rows, cut.chunk_size);
  if (!cut.aligned) return std::nullopt;
  // Closing the last group can still add a boundary, so it comes before the ranges are built.
  close_row_group(cut, cut.rows);
  std::vector<RowRange> ranges;
  ranges.reserve(cut.boundaries.size());
  for (std::size_t i = 0; i + 1 < cut.boundaries.size(); ++i) {
    ranges.push_back({cut.boundaries[i], cut.boundaries[i + 1]});
  }
  ranges.push_back({cut.boundaries.back(), cut.rows});
  return ranges;
}

std::vector<RowRange> equal_row_ranges(std::uint64_t rows, std::uint64_t size) {
  QUELT_CHECK(size != 0, "a chunk size of at least one row");
  const std::uint64_t total = std::max<std::uint64_t>(rows, 1);
  // Rounds up through the remainder, as adding size - 1 first could overflow. Ten rows in fours
  // give (0, 4), (4, 8) and (8, 10).
  const std::uint64_t count = total / size + (total % size != 0 ? 1 : 0);
  std::vector<RowRange> ranges;
  ranges.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = i * size;
    const std::uint64_t remaining = rows > start ? rows - start : 0;
    ranges.push_back({start, start + std::min(size, remaining)});
  }
  return ranges;
}

std::vector<RowRange> table_row_ranges(std::uint64_t rows, std::uint64_t size) {
  const std::uint64_t step = size == 0 ? std::max<std::uint64_t>(rows, 1) : size;
  const std::uint64_t total = std::max<std::uint64_t>(rows, 1);
  const std::uint64_t count = total / step + (total % step != 0 ? 1 : 0);
  std::vector<RowRange> ranges;
  ranges.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = i * step;
    std::uint64_t end = 0;
    // Near the top of the 64-bit range the sum can wrap; it is pinned to the maximum and then
    // clipped to the row count.
    if (__builtin_add_overflow(start, step, &end)) end = UINT64_MAX;
    ranges.push_back({start, std::min(end, rows)});
  }
  return ranges;
}

}  // namespace quelt
