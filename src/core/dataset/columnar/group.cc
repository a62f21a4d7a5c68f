/*
 * Splits positions 0 to count - 1 into groups of equal key cells, numbered by first appearance,
 * and stores them as one flat member list with offsets. The frame entry points wrap their columns
 * in a reader and hand it to group_positions_by_key, which takes the typed path when every key
 * column offers typed rows and otherwise reads cell by cell through group_positions_with_hash.
 * Both paths use hashes just to find candidates and compare the keys themselves before adding a
 * position to a group. Both finish in groups_from_assignment, and a failed allocation comes back
 * as a CapacityFailure carrying the count.
 */
#include "core/dataset/columnar/group.h"

#include <bit>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>

#include "core/dataset/columnar/frame.h"
#include "core/dataset/columnar/group_internal.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// Ends a chain in next_group. Group numbers stay below the position count, so none of them can
// equal it.
inline constexpr std::uint64_t kNoNextGroup = UINT64_MAX;

// The map's keys are already seeded hashes of the key bytes.
struct GroupHashIdentity {
  std::size_t operator()(std::uint64_t hash) const { return static_cast<std::size_t>(hash); }
};

// With key_count 0 the loop does not run and any two positions match, which puts all positions in
// one group.
bool group_keys_equal(const KeyCellReader& reader, std::uint64_t key_count, std::uint64_t left,
                      std::uint64_t right) {
  for (std::uint64_t key = 0; key < key_count; ++key) {
    if (!cells_equal_for_grouping(reader.key_cell(left, key), reader.key_cell(right, key))) {
      return false;
    }
  }
  return true;
}

class FrameColumnsReader final : public KeyCellReader {
 public:
  FrameColumnsReader(const Frame& frame, std::span<const std::uint64_t> columns,
                     std::span<const std::uint64_t> selected, bool use_selection)
      : frame_(frame), columns_(columns), selected_(selected), use_selection_(use_selection) {
    // Column numbers are checked once here, so the reads below index frame_.columns without
    // checking them again.
    for (std::uint64_t column : columns_) {
      QUELT_CHECK_LT(column, frame_.column_count(), "a grouping key column lies in the frame");
    }
  }

  std::optional<KeyColumnRows> key_column_rows(std::uint64_t key) const override {
    // Typed reads need consecutive rows counted from a first row. A selection may skip, repeat or
    // reorder rows, so it offers none and the grouping falls back to key_cell.
    if (use_selection_) return std::nullopt;
    return KeyColumnRows{&frame_.columns[columns_[key]], 0};
  }

  CellRef key_cell(std::uint64_t position, std::uint64_t key) const override {
    std::uint64_t row = position;
    // With the selection {7, 2}, position 1 reads row 2; without a selection the position is the
    // row itself.
    if (use_selection_) {
      QUELT_CHECK_LT(position, selected_.size(), "a grouped position lies in the selection");
      row = selected_[position];
    }
    QUELT_CHECK_LT(row, frame_.row_count(), "a grouped row lies in the frame");
    return read_column_cell(frame_.columns[columns_[key]], row);
  }

 private:
  // The frame and both spans are borrowed and must outlive the reader.
  const Frame& frame_;
  std::span<const std::uint64_t> columns_;
  std::span<const std::uint64_t> selected_;
  bool use_selection_;
};

// One key column read through its typed values: a word per row for the
// fixed-width kinds (a float by its bits with -0.0 made 0.0, a date or a
// date-time by its fields packed in order), a text per row for texts. A
// null validity stands for a column missing in every row.
struct TypedGroupKey {
  const std::uint64_t* validity = nullptr;
  std::uint64_t first = 0;
  // Indexed by position from 0, whereas validity bits and text offsets are indexed by first +
  // position. Words of missing rows are filled in too, so present() has to be asked before a word
  // is used.
  std::vector<std::uint64_t> words;
  const column_storage::Text* text = nullptr;

  bool present(std::uint64_t position) const {
    if (validity == nullptr) return false;
    // Row 70 is bit 6 of word 1; a set bit means the cell is present.
    const std::uint64_t row = first + position;
    return (validity[row / 64] >> (row % 64)) & 1;
  }
  std::string_view text_at(std::uint64_t position) const {
    const column_storage::TextRange range = text->offsets[first + position];
    return std::string_view(text->bytes).substr(range.start, range.end - range.start);
  }
};

std::uint64_t packed_date_word(const CalendarDate& date) {
  // Month and day take one byte each below the year, so different dates give different words:
  // 2024-03-05 becomes 2024 * 65536 + 3 * 256 + 5 = 132645637.
  return (static_cast<std::uint64_t>(date.year) << 16) | (static_cast<std::uint64_t>(date.month) << 8) |
         date.day;
}

template <class T, class Word>
void collect_group_words(const column_storage::Values<T>& data, std::uint64_t first, std::uint64_t count,
                         TypedGroupKey& key, Word word) {
  // The validity pointer is borrowed, so the column buffer must stay alive and unchanged while the
  // key is in use.
  key.validity = data.validity.words().data();
  key.words.resize(count);
  for (std::uint64_t position = 0; position < count; ++position) {
    key.words[position] = word(data.values[first + position]);
  }
}

// The typed form of a key column, or none for a buffer of owned cells or
// rows outside the buffer.
std::optional<TypedGroupKey> typed_group_key(const KeyColumnRows& rows, std::uint64_t count) {
  // The second test catches a wrapped sum: first = 2^64 - 1 with count 2 adds up to 1, which could
  // pass the row check below.
  if (rows.buffer == nullptr || rows.first + count < rows.first) return std::nullopt;
  const ColumnBuffer& buffer = *rows.buffer;
  if (buffer.rows() < rows.first + count) return std::nullopt;
  TypedGroupKey key;
  key.first = rows.first;
  if (const auto* ints = buffer.get_if<column_storage::IntValues>()) {
    collect_group_words(*ints, rows.first, count, key,
                        [](std::int64_t value) { return static_cast<std::uint64_t>(value); });
  } else if (const auto* floats = buffer.get_if<column_storage::FloatValues>()) {
    collect_group_words(*floats, rows.first, count, key, [](double value) {
      // Words are compared and hashed as bits, so both zeros must map to one word. A NaN keeps its
      // bits and matches another NaN with the same pattern.
      return value == 0.0 ? std::uint64_t{0} : std::bit_cast<std::uint64_t>(value);
    });
  } else if (const auto* bools = buffer.get_if<column_storage::BoolValues>()) {
    // Any nonzero byte counts as true, so stored 1 and 2 land in the same group.
    collect_group_words(*bools, rows.first, count, key,
                        [](std::uint8_t value) { return static_cast<std::uint64_t>(value != 0); });
  } else if (const auto* dates = buffer.get_if<column_storage::DateValues>()) {
    collect_group_words(*dates, rows.first, count, key, packed_date_word);
  } else if (const auto* times = buffer.get_if<column_storage::DateTimeValues>()) {
    collect_group_words(*times, rows.first, count, key, [](const DateTime& time) {
      // The shift by 24 frees the three low bytes for hour, minute and second.
      return (packed_date_word(time.date) << 24) | (static_cast<std::uint64_t>(time.hour) << 16) |
             (static_cast<std::uint64_t>(time.minute) << 8) | time.second;
    });
  } else if (const auto* text = buffer.get_if<column_storage::Text>()) {
    key.validity = text->validity.words().data();
    key.text = text;
  } else if (!buffer.get_if<column_storage::AllMissing>()) {
    // An all-missing column passes this test and keeps its null validity, so present() answers
    // false for each row. A buffer of any other kind has no typed form.
    return std::nullopt;
  }
  return key;
}

std::uint64_t combine_group_hash(std::uint64_t hash, std::uint64_t part) {
  // The mix depends on the order of the parts, so swapping the values of two keys normally changes
  // the hash.
  return hash ^ (part + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2));
}

bool typed_group_keys_equal(std::span<const TypedGroupKey> keys, std::uint64_t left,
                            std::uint64_t right) {
  for (const TypedGroupKey& key : keys) {
    const bool present = key.present(left);
    // Missing matches missing, but never a present value.
    if (present != key.present(right)) return false;
    if (!present) continue;
    if (key.text != nullptr) {
      if (key.text_at(left) != key.text_at(right)) return false;
    } else if (key.words[left] != key.words[right]) {
      return false;
    }
  }
  return true;
}

// The groups' member lists, in position order within each group, from the
// group number of every position. `scratch` is any list the caller no longer
// needs; it becomes each group's next free slot.
RowGroups groups_from_assignment(std::span<const std::uint64_t> group_of,
                                 std::uint64_t group_count, std::vector<std::uint64_t>& scratch) {
  RowGroups groups;
  // A counting sort. For group_of {0, 1, 0} and two groups, the counts give offsets {0, 2, 1}, the
  // running sum makes them {0, 2, 3}, and the members become {0, 2, 1}. An empty input with no
  // groups leaves the single offset 0.
  groups.offsets.assign(group_count + 1, 0);
  for (std::uint64_t group : group_of) ++groups.offsets[group + 1];
  for (std::uint64_t group = 0; group < group_count; ++group) {
    groups.offsets[group + 1] += groups.offsets[group];
  }
  groups.members.resize(group_of.size());
  // The caller may pass the list whose size gave group_count; that count was taken by value, so
  // overwriting the list here does not change it.
  scratch.assign(groups.offsets.begin(), groups.offsets.end() - 1);
  for (std::uint64_t position = 0; position < group_of.size(); ++position) {
    groups.members[scratch[group_of[position]]++] = position;
  }
  return groups;
}

// The grouping over typed key columns: each position hashed once, groups
// found through an open-addressing table of group numbers. Groups and
// members come out exactly as from the cell-by-cell grouping.
RowGroups group_typed_positions(std::span<const TypedGroupKey> keys, std::uint64_t count,
                                HashSeed seed) {
  std::vector<std::uint64_t> hashes(count, 0);
  // A present text "missing" hashes the same as a missing cell; typed_group_keys_equal still keeps
  // the two apart.
  const std::uint64_t missing_part = hash_key_bytes("missing", seed);
  for (std::uint64_t key_position = 0; key_position < keys.size(); ++key_position) {
    const TypedGroupKey& key = keys[key_position];
    for (std::uint64_t position = 0; position < count; ++position) {
      std::uint64_t part = missing_part;
      if (key.present(position)) {
        if (key.text != nullptr) {
          part = hash_key_bytes(key.text_at(position), seed);
        } else {
          const std::uint64_t word = key.words[position];
          part = hash_key_bytes(std::string_view(reinterpret_cast<const char*>(&word), sizeof(word)), seed);
        }
      }
      hashes[position] = key_position == 0 ? part : combine_group_hash(hashes[position], part);
    }
  }

  // first_member and group_hashes are parallel lists indexed by group number; the first member
  // stands for its group in every key comparison.
  std::vector<std::uint64_t> first_member;
  std::vector<std::uint64_t> group_hashes;
  std::vector<std::uint64_t> group_of(count);
  std::vector<std::uint64_t> slots(64, 0);  // a group's number plus one; 0 empty
  for (std::uint64_t position = 0; position < count; ++position) {
    const std::uint64_t hash = hashes[position];
    // The table size starts at 64 and doubles, so it stays a power of two and the mask can replace
    // a modulo.
    std::uint64_t mask = slots.size() - 1;
    std::uint64_t slot = hash & mask;
    std::uint64_t group = UINT64_MAX;
    // Linear probing ends because the table is never more than half full when a search starts, so
    // an empty slot exists.
    while (slots[slot] != 0) {
      const std::uint64_t candidate = slots[slot] - 1;
      if (group_hashes[candidate] == hash &&
          typed_group_keys_equal(keys, first_member[candidate], position)) {
        group = candidate;
        break;
      }
      slot = (slot + 1) & mask;
    }
    if (group == UINT64_MAX) {
      group = first_member.size();
      first_member.push_back(position);
      group_hashes.push_back(hash);
      slots[slot] = group + 1;
      // The 33rd group makes 66 > 64 and doubles the table to 128 slots. Reinsertion needs no key
      // comparison, since the groups are already distinct.
      if (first_member.size() * 2 > slots.size()) {
        std::vector<std::uint64_t> larger(slots.size() * 2, 0);
        mask = larger.size() - 1;
        for (std::uint64_t entry = 0; entry < group_hashes.size(); ++entry) {
          std::uint64_t place = group_hashes[entry] & mask;
          while (larger[place] != 0) place = (place + 1) & mask;
          larger[place] = entry + 1;
        }
        slots = std::move(larger);
      }
    }
    group_of[position] = group;
  }
  // Frees the hashes and the table before the member lists are allocated, which lowers peak
  // memory.
  hashes = std::vector<std::uint64_t>();
  slots = std::vector<std::uint64_t>();

  return groups_from_assignment(group_of, first_member.size(), first_member);
}

}  // namespace

std::expected<RowGroups, CapacityFailure> group_positions_with_hash(std::uint64_t count,
                                                                    std::uint64_t key_count,
                                                                    const KeyCellReader& reader,
                                                                    HashSeed seed,
                                                                    KeyBytesHash hash) {
  try {
    std::vector<std::uint64_t> first_member;
    std::vector<std::uint64_t> next_group;
    std::vector<std::uint64_t> group_of;
    // Reserving for the worst case, one group per position, means the later push_backs into these
    // lists do not reallocate.
    first_member.reserve(count);
    next_group.reserve(count);
    group_of.reserve(count);
    std::unordered_map<std::uint64_t, std::uint64_t, GroupHashIdentity> chain_of_hash;
    std::string key_bytes;
    for (std::uint64_t position = 0; position < count; ++position) {
      key_bytes.clear();
      for (std::uint64_t key = 0; key < key_count; ++key) {
        append_key_scalar(key_bytes, reader.key_cell(position, key), /*strict=*/true);
      }
      const std::uint64_t key_hash = hash(key_bytes, seed);
      // Offers the next unused group number under this hash. If the hash is new, that number
      // becomes the head of its chain; otherwise the existing head is returned and the chain has
      // to be searched.
      const auto [entry, inserted] = chain_of_hash.try_emplace(key_hash, first_member.size());
      std::uint64_t group = entry->second;
      if (!inserted) {
        std::uint64_t last = group;
        while (group != kNoNextGroup &&
               !group_keys_equal(reader, key_count, first_member[group], position)) {
          // Remembers the chain's tail, so that a new group whose hash collides with earlier ones
          // can be linked behind it.
          last = group;
          group = next_group[group];
        }
        if (group == kNoNextGroup) {
          group = first_member.size();
          next_group[last] = group;
        }
      }
      // Reached with an unused number both for a new hash and for a collision without a match. The
      // two lists must grow together, as both are indexed by group number.
      if (group == first_member.size()) {
        first_member.push_back(position);
        next_group.push_back(kNoNextGroup);
      }
      group_of.push_back(group);
    }

    return groups_from_assignment(group_of, first_member.size(), next_group);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CapacityFailure{count});
  }
}

std::expected<RowGroups, CapacityFailure> group_positions_by_key(std::uint64_t count,
                                                                 std::uint64_t key_count,
                                                                 const KeyCellReader& reader,
                                                                 HashSeed seed) {
  try {
    std::vector<TypedGroupKey> keys;
    keys.reserve(key_count);
    for (std::uint64_t key = 0; key < key_count; ++key) {
      const std::optional<KeyColumnRows> rows = reader.key_column_rows(key);
      std::optional<TypedGroupKey> typed = rows ? typed_group_key(*rows, count) : std::nullopt;
      // One untyped column sends the whole grouping to the cell-by-cell path; the two forms are
      // not mixed.
      if (!typed) break;
      keys.push_back(std::move(*typed));
    }
    // Without key columns the other path runs, where every position has the same empty key.
    if (key_count > 0 && keys.size() == key_count) return group_typed_positions(keys, count, seed);
  } catch (const std::bad_alloc&) {
    return std::unexpected(CapacityFailure{count});
  }
  return group_positions_with_hash(count, key_count, reader, seed, &hash_key_bytes);
}

std::expected<RowGroups, CapacityFailure> group_rows_by_key(std::uint64_t rows,
                                                            std::span<const std::uint64_t> columns,
                                                            const Frame& frame, HashSeed seed) {
  const FrameColumnsReader reader(frame, columns, {}, false);
  return group_positions_by_key(rows, columns.size(), reader, seed);
}

std::expected<RowGroups, CapacityFailure> group_selected_rows_by_key(
    std::span<const std::uint64_t> selected, std::span<const std::uint64_t> columns,
    const Frame& frame, HashSeed seed) {
  // The resulting members are positions in `selected`, not row numbers, so a caller has to map
  // them back through the selection.
  const FrameColumnsReader reader(frame, columns, selected, true);
  return group_positions_by_key(selected.size(), columns.size(), reader, seed);
}

std::span<const std::uint64_t> row_group_members(const RowGroups& groups, std::uint64_t group) {
  // The test for empty offsets comes first because size() - 1 would otherwise wrap to a huge
  // number.
  QUELT_CHECK(!groups.offsets.empty() && group < groups.offsets.size() - 1,
              "a group number lies among the groups");
  const std::uint64_t begin = groups.offsets[group];
  const std::uint64_t end = groups.offsets[group + 1];
  QUELT_CHECK(begin <= end && end <= groups.members.size(), "a grouping's offsets are ordered");
  // The span points into groups.members and is valid only as long as that list is.
  return std::span<const std::uint64_t>(groups.members).subspan(begin, end - begin);
}

std::vector<std::vector<std::uint64_t>> drop_row_groups(RowGroups&& groups) {
  RowGroups owned = std::move(groups);
  std::vector<std::vector<std::uint64_t>> lists;
  // Default-made groups have no offsets at all; this test and the group + 1 form of the loop both
  // avoid subtracting from zero.
  if (owned.offsets.size() > 1) lists.reserve(owned.offsets.size() - 1);
  for (std::uint64_t group = 0; group + 1 < owned.offsets.size(); ++group) {
    const std::span<const std::uint64_t> members = row_group_members(owned, group);
    lists.emplace_back(members.begin(), members.end());
  }
  return lists;
}

}  // namespace quelt
