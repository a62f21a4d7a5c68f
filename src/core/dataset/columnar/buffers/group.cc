#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/buffers/group_internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <expected>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "core/memory_advice.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

inline constexpr std::uint64_t kNoNextGroup = UINT64_MAX;

// A step of a grouping or of the distinct-keys test that the stop poll
// ended; the public groupings answer it as the Stopped failure.
struct KeyPassStopped {};

// The map's keys are already seeded hashes of the key bytes.
struct GroupHashIdentity {
  std::size_t operator()(std::uint64_t hash) const { return static_cast<std::size_t>(hash); }
};

bool group_keys_equal(const KeyCellReader& reader, std::uint64_t key_count, std::uint64_t left,
                      std::uint64_t right) {
  for (std::uint64_t key = 0; key < key_count; ++key) {
    if (!cells_equal_for_grouping(reader.key_cell(left, key), reader.key_cell(right, key))) {
      return false;
    }
  }
  return true;
}

// One key column read through its typed values: a word per position for
// the fixed-width kinds (a float by its bits with -0.0 made 0.0, a date or
// a date-time by its fields packed in order), a text per row for texts. A
// null validity stands for a column missing in every row.
struct TypedGroupKey {
  const std::uint64_t* validity = nullptr;
  std::uint64_t first = 0;
  const std::uint64_t* selection = nullptr;  // rows of the positions, if given
  LargeVector<std::uint64_t> words;
  const column_storage::Text* text = nullptr;

  std::uint64_t row_of(std::uint64_t position) const {
    return selection != nullptr ? selection[position] : first + position;
  }
  bool present(std::uint64_t position) const {
    if (validity == nullptr) return false;
    return word_bit(validity, row_of(position));
  }
  std::string_view text_at(std::uint64_t position) const {
    const column_storage::TextRange range = text->offsets[row_of(position)];
    return std::string_view(text->bytes.data() + range.start, range.end - range.start);
  }
};

std::uint64_t packed_date_word(const CalendarDate& date) {
  return (static_cast<std::uint64_t>(date.year) << 16) | (static_cast<std::uint64_t>(date.month) << 8) |
         date.day;
}

// False when the stop poll ended the pass.
template <class T, class Word>
bool collect_group_words(const column_storage::Values<T>& data, std::uint64_t count,
                         TypedGroupKey& key, Word word) {
  key.validity = data.validity.words().data();
  key.words.resize(count);
  StopPollCountdown stop_poll;
  for (std::uint64_t position = 0; position < count; ++position) {
    if (stop_poll.tick()) return false;
    key.words[position] = word(data.values[key.row_of(position)]);
  }
  return true;
}

// The typed form of a key column, or none for a buffer of owned cells or
// rows outside the buffer.
std::expected<std::optional<TypedGroupKey>, KeyPassStopped> typed_group_key(const KeyColumnRows& rows,
                                                                            std::uint64_t count) {
  if (rows.buffer == nullptr) return std::nullopt;
  const ColumnBuffer& buffer = *rows.buffer;
  TypedGroupKey key;
  if (!rows.selection.empty() || count == 0) {
    if (rows.selection.size() != count) return std::nullopt;
    const std::uint64_t buffer_rows = buffer.rows();
    for (const std::uint64_t row : rows.selection) {
      if (row >= buffer_rows) return std::nullopt;
    }
    key.selection = rows.selection.data();
  } else {
    if (rows.first + count < rows.first || buffer.rows() < rows.first + count) return std::nullopt;
    key.first = rows.first;
  }
  bool collected = true;
  if (const auto* ints = buffer.get_if<column_storage::IntValues>()) {
    collected = collect_group_words(*ints, count, key,
                                    [](std::int64_t value) { return static_cast<std::uint64_t>(value); });
  } else if (const auto* floats = buffer.get_if<column_storage::FloatValues>()) {
    collected = collect_group_words(*floats, count, key, [](double value) {
      return value == 0.0 ? std::uint64_t{0} : std::bit_cast<std::uint64_t>(value);
    });
  } else if (const auto* bools = buffer.get_if<column_storage::BoolValues>()) {
    collected = collect_group_words(*bools, count, key, [](std::uint8_t value) {
      return static_cast<std::uint64_t>(value != 0);
    });
  } else if (const auto* dates = buffer.get_if<column_storage::DateValues>()) {
    collected = collect_group_words(*dates, count, key, packed_date_word);
  } else if (const auto* times = buffer.get_if<column_storage::DateTimeValues>()) {
    collected = collect_group_words(*times, count, key, [](const DateTime& time) {
      return (packed_date_word(time.date) << 24) | (static_cast<std::uint64_t>(time.hour) << 16) |
             (static_cast<std::uint64_t>(time.minute) << 8) | time.second;
    });
  } else if (const auto* text = buffer.get_if<column_storage::Text>()) {
    key.validity = text->validity.words().data();
    key.text = text;
  } else if (!buffer.get_if<column_storage::AllMissing>()) {
    return std::nullopt;
  }
  if (!collected) return std::unexpected(KeyPassStopped{});
  return key;
}

std::uint64_t combine_group_hash(std::uint64_t hash, std::uint64_t part) {
  return hash ^ (part + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2));
}

std::uint64_t unaligned_word(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

std::uint32_t unaligned_half_word(const char* bytes) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

}  // namespace

bool same_key_text(std::string_view left, std::string_view right) {
  const std::size_t size = left.size();
  if (size != right.size()) return false;
  if (size >= 8 && size <= 16) {
    return unaligned_word(left.data()) == unaligned_word(right.data()) &&
           unaligned_word(left.data() + size - 8) == unaligned_word(right.data() + size - 8);
  }
  if (size < 8) {
    // Two loads that overlap cover every byte of a short text.
    if (size >= 4) {
      return unaligned_half_word(left.data()) == unaligned_half_word(right.data()) &&
             unaligned_half_word(left.data() + size - 4) ==
                 unaligned_half_word(right.data() + size - 4);
    }
    for (std::size_t at = 0; at < size; ++at) {
      if (left[at] != right[at]) return false;
    }
    return true;
  }
  return std::memcmp(left.data(), right.data(), size) == 0;
}

namespace {

// Whether positions a and b hold equal keys, read from the typed columns.
bool typed_keys_equal(std::span<const TypedGroupKey> keys, std::uint64_t a, std::uint64_t b) {
  for (const TypedGroupKey& key : keys) {
    const bool present = key.present(a);
    if (present != key.present(b)) return false;
    if (!present) continue;
    if (key.text != nullptr) {
      if (!same_key_text(key.text_at(a), key.text_at(b))) return false;
    } else if (key.words[a] != key.words[b]) {
      return false;
    }
  }
  return true;
}

// One byte per position, 1 where the position's keys differ from the
// previous position's (the first position is marked). A key column at a
// time, so that each pass reads one column in order and chooses its kind
// once, not per cell. The stop poll is asked every block of positions of
// each pass.
std::expected<LargeVector<std::uint8_t>, KeyPassStopped> mark_key_changes(
    std::span<const TypedGroupKey> keys, std::uint64_t count) {
  LargeVector<std::uint8_t> changed(count, 0);
  if (count == 0) return changed;
  changed[0] = 1;
  std::uint8_t* const marks = changed.data();
  for (const TypedGroupKey& key : keys) {
    // A column missing in every row holds equal keys throughout.
    if (key.validity == nullptr) continue;
    const std::uint64_t* const validity = key.validity;
    const std::uint64_t* const selection = key.selection;
    const std::uint64_t first = key.first;
    const auto row_of = [&](std::uint64_t position) {
      return selection != nullptr ? selection[position] : first + position;
    };
    const column_storage::Text* const text = key.text;
    const std::uint64_t* const words = key.words.data();
    std::uint64_t previous_row = row_of(0);
    bool previous_present = word_bit(validity, previous_row);
    StopPollCountdown stop_poll;
    for (std::uint64_t position = 1; position < count; ++position) {
      if (stop_poll.tick()) return std::unexpected(KeyPassStopped{});
      const std::uint64_t row = row_of(position);
      const bool present = word_bit(validity, row);
      if (marks[position] == 0) {
        if (present != previous_present) {
          marks[position] = 1;
        } else if (present) {
          bool equal = false;
          if (text != nullptr) {
            const column_storage::TextRange left = text->offsets[previous_row];
            const column_storage::TextRange right = text->offsets[row];
            equal = same_key_text(
                std::string_view(text->bytes.data() + left.start, left.end - left.start),
                std::string_view(text->bytes.data() + right.start, right.end - right.start));
          } else {
            equal = words[position - 1] == words[position];
          }
          if (!equal) marks[position] = 1;
        }
      }
      previous_row = row;
      previous_present = present;
    }
  }
  return changed;
}

// One slot of the grouping's open-addressing table: the key's hash beside
// its group, so that a probe reads one place; 0 in group_plus_one marks an
// empty slot.
struct GroupSlot {
  std::uint64_t hash = 0;
  std::uint64_t group_plus_one = 0;
};

// The table's first size: room for every position to start its own group at
// half load, up to a bound past which the table grows as groups are made.
// The bound is small: keys mostly repeat, and a table sized to the positions
// would be zeroed and faulted in whole for a few thousand groups.
std::uint64_t initial_group_slots(std::uint64_t count) {
  constexpr std::uint64_t kMostInitialSlots = std::uint64_t{1} << 12;
  std::uint64_t slots = 64;
  while (slots < kMostInitialSlots && slots < count * 2) slots *= 2;
  return slots;
}

// The hash of a text key cell. A text of up to eight bytes is packed into
// one word with its length in the top byte (where eight bytes leave a
// printable last byte) and mixed as a word: two short texts meet only when
// an eight-byte text ends in a byte below 8. Longer texts hash their bytes.
// A meeting costs a comparison, never a wrong group.
std::uint64_t hash_group_text(std::string_view text, HashSeed seed) {
  if (text.size() > 8) return hash_key_bytes(text, seed);
  std::uint64_t word = 0;
  if (!text.empty()) std::memcpy(&word, text.data(), text.size());
  if (text.size() < 8) word |= static_cast<std::uint64_t>(text.size()) << 56;
  return hash_key_word(word, seed);
}

// The grouping over typed key columns: each position hashed once and its
// group found through the table, where a group is known by its first
// position. Groups come out exactly as from the cell-by-cell grouping.
// The hash of position's typed keys; missing_part stands for a missing cell.
std::uint64_t typed_position_hash(std::span<const TypedGroupKey> keys, std::uint64_t position,
                                  HashSeed seed, std::uint64_t missing_part) {
  std::uint64_t hash = 0;
  for (std::uint64_t key_position = 0; key_position < keys.size(); ++key_position) {
    const TypedGroupKey& key = keys[key_position];
    std::uint64_t part = missing_part;
    if (key.present(position)) {
      part = key.text != nullptr ? hash_group_text(key.text_at(position), seed)
                                 : hash_key_word(key.words[position], seed);
    }
    hash = key_position == 0 ? part : combine_group_hash(hash, part);
  }
  return hash;
}

// The hashes of positions [start, end) as typed_position_hash gives them,
// appended to `hashes`, computed a key column at a time.
void positions_hashes(std::span<const TypedGroupKey> keys, std::uint64_t start, std::uint64_t end,
                      HashSeed seed, std::uint64_t missing_part, std::vector<std::uint64_t>& hashes) {
  const std::size_t first = hashes.size();
  hashes.resize(first + (end - start));
  std::uint64_t* const out = hashes.data() + first;
  for (std::size_t key_position = 0; key_position < keys.size(); ++key_position) {
    const TypedGroupKey& key = keys[key_position];
    for (std::uint64_t position = start; position < end; ++position) {
      std::uint64_t part = missing_part;
      if (key.present(position)) {
        part = key.text != nullptr ? hash_group_text(key.text_at(position), seed)
                                   : hash_key_word(key.words[position], seed);
      }
      std::uint64_t& hash = out[position - start];
      hash = key_position == 0 ? part : combine_group_hash(hash, part);
    }
  }
}

std::expected<GroupAssignment, KeyPassStopped> assign_typed_positions(
    std::span<const TypedGroupKey> keys, std::uint64_t count, HashSeed seed) {
  const std::uint64_t missing_part = hash_key_bytes("missing", seed);
  GroupAssignment assignment;
  reserve_offered(assignment.group_of, count);
  assignment.group_of.resize(count);
  LargeVector<std::uint64_t> first_position;
  LargeVector<GroupSlot> slots(initial_group_slots(count));
  std::uint64_t mask = slots.size() - 1;
  // Rows often come sorted or clustered by their key: a position whose
  // keys equal the previous position's joins its group without a hash.
  QUELT_ASSIGN_OR_RETURN(const LargeVector<std::uint8_t> changed, mark_key_changes(keys, count));
  StopPollCountdown stop_poll;
  for (std::uint64_t position = 0; position < count; ++position) {
    if (stop_poll.tick()) return std::unexpected(KeyPassStopped{});
    if (changed[position] == 0) {
      assignment.group_of[position] = assignment.group_of[position - 1];
      continue;
    }
    const std::uint64_t hash = typed_position_hash(keys, position, seed, missing_part);
    std::uint64_t slot = hash & mask;
    std::uint64_t group = UINT64_MAX;
    while (slots[slot].group_plus_one != 0) {
      const GroupSlot& entry = slots[slot];
      if (entry.hash == hash &&
          typed_keys_equal(keys, first_position[entry.group_plus_one - 1], position)) {
        group = entry.group_plus_one - 1;
        break;
      }
      slot = (slot + 1) & mask;
    }
    if (group == UINT64_MAX) {
      group = assignment.group_count++;
      first_position.push_back(position);
      slots[slot] = GroupSlot{hash, group + 1};
      if (assignment.group_count * 2 > slots.size()) {
        LargeVector<GroupSlot> larger(slots.size() * 2);
        mask = larger.size() - 1;
        for (const GroupSlot& entry : slots) {
          if (entry.group_plus_one == 0) continue;
          std::uint64_t place = entry.hash & mask;
          while (larger[place].group_plus_one != 0) place = (place + 1) & mask;
          larger[place] = entry;
        }
        slots = std::move(larger);
      }
    }
    assignment.group_of[position] = group;
  }
  return assignment;
}

// Sorts hashes: a radix sort of 16-bit digits, so that the cost stays
// linear in the count. The stop poll is asked before each digit; stopped,
// the hashes are left in no promised order.
std::expected<void, KeyPassStopped> sort_hashes(LargeVector<std::uint64_t>& hashes) {
  constexpr std::size_t kDigits = 1u << 16;
  LargeVector<std::uint64_t> other(hashes.size());
  std::vector<std::uint64_t> counts(kDigits);
  for (unsigned shift = 0; shift < 64; shift += 16) {
    if (hashes.size() >= kStopPollRows && stop_polled()) return std::unexpected(KeyPassStopped{});
    std::fill(counts.begin(), counts.end(), 0);
    for (const std::uint64_t hash : hashes) ++counts[(hash >> shift) & (kDigits - 1)];
    std::uint64_t total = 0;
    for (std::uint64_t& count : counts) {
      const std::uint64_t here = count;
      count = total;
      total += here;
    }
    for (const std::uint64_t hash : hashes) other[counts[(hash >> shift) & (kDigits - 1)]++] = hash;
    hashes.swap(other);
  }
  return {};
}

// The cell-by-cell grouping: key cells encoded and hashed, and groups of
// equal hashes chained so that colliding keys stay apart.
std::expected<GroupAssignment, KeyPassStopped> assign_positions_with_hash(
    std::uint64_t count, std::uint64_t key_count, const KeyCellReader& reader, HashSeed seed,
    KeyBytesHash hash) {
  LargeVector<std::uint64_t> first_member;
  LargeVector<std::uint64_t> next_group;
  GroupAssignment assignment;
  first_member.reserve(count);
  next_group.reserve(count);
  assignment.group_of.reserve(count);
  std::unordered_map<std::uint64_t, std::uint64_t, GroupHashIdentity> chain_of_hash;
  std::string key_bytes;
  StopPollCountdown stop_poll;
  for (std::uint64_t position = 0; position < count; ++position) {
    if (stop_poll.tick()) return std::unexpected(KeyPassStopped{});
    key_bytes.clear();
    for (std::uint64_t key = 0; key < key_count; ++key) {
      append_key_scalar(key_bytes, reader.key_cell(position, key), /*strict=*/true);
    }
    const std::uint64_t key_hash = hash(key_bytes, seed);
    const auto [entry, inserted] = chain_of_hash.try_emplace(key_hash, first_member.size());
    std::uint64_t group = entry->second;
    if (!inserted) {
      std::uint64_t last = group;
      while (group != kNoNextGroup &&
             !group_keys_equal(reader, key_count, first_member[group], position)) {
        last = group;
        group = next_group[group];
      }
      if (group == kNoNextGroup) {
        group = first_member.size();
        next_group[last] = group;
      }
    }
    if (group == first_member.size()) {
      first_member.push_back(position);
      next_group.push_back(kNoNextGroup);
    }
    assignment.group_of.push_back(group);
  }
  assignment.group_count = first_member.size();
  return assignment;
}

// Whether a value of one run of positions occurs twice. The few values
// runs mostly hold are sorted by insertion; more go through a table of
// open addressing kept from run to run, whose slots a run's stamp marks as
// taken, so that no run clears it.
class RunRepeats {
 public:
  bool any(std::vector<std::uint64_t>& values) {
    if (values.size() <= 32) {
      for (std::size_t at = 1; at < values.size(); ++at) {
        const std::uint64_t value = values[at];
        std::size_t place = at;
        while (place > 0 && values[place - 1] > value) {
          values[place] = values[place - 1];
          --place;
        }
        values[place] = value;
      }
      return std::adjacent_find(values.begin(), values.end()) != values.end();
    }
    std::size_t size = 64;
    while (size < values.size() * 2) size *= 2;
    if (slots_.size() < size) {
      slots_.assign(size, 0);
      stamps_.assign(size, 0);
      stamp_ = 0;
    }
    if (++stamp_ == 0) {
      std::fill(stamps_.begin(), stamps_.end(), 0);
      stamp_ = 1;
    }
    const std::size_t mask = size - 1;
    for (const std::uint64_t value : values) {
      std::size_t slot = static_cast<std::size_t>((value * 0x9e3779b97f4a7c15ULL) >> 32) & mask;
      while (stamps_[slot] == stamp_) {
        if (slots_[slot] == value) return true;
        slot = (slot + 1) & mask;
      }
      stamps_[slot] = stamp_;
      slots_[slot] = value;
    }
    return false;
  }

 private:
  std::vector<std::uint64_t> slots_;
  std::vector<std::uint32_t> stamps_;
  std::uint32_t stamp_ = 0;
};

// Whether hashes, sorted here, are all different.
std::expected<bool, KeyPassStopped> hashes_all_differ(LargeVector<std::uint64_t>& hashes) {
  QUELT_RETURN_IF_ERROR(sort_hashes(hashes));
  for (std::uint64_t position = 1; position < hashes.size(); ++position) {
    if (hashes[position] == hashes[position - 1]) return false;
  }
  return true;
}

// The order of two positions' typed keys, key by key: a missing cell
// first, texts by their bytes, words as unsigned numbers. Any total order
// does: it is only asked whether keys rise.
int compare_typed_keys(std::span<const TypedGroupKey> keys, std::uint64_t a, std::uint64_t b) {
  for (const TypedGroupKey& key : keys) {
    const bool present = key.present(a);
    if (present != key.present(b)) return present ? 1 : -1;
    if (!present) continue;
    if (key.text != nullptr) {
      const int order = key.text_at(a).compare(key.text_at(b));
      if (order != 0) return order < 0 ? -1 : 1;
    } else if (key.words[a] != key.words[b]) {
      return key.words[a] < key.words[b] ? -1 : 1;
    }
  }
  return 0;
}

// One key cell of a position as the typed grouping compares it: present
// or not, then its text or its word.
struct GroupKeyValue {
  bool present = false;
  std::uint64_t word = 0;
  std::string_view text;
};

GroupKeyValue group_key_value(const TypedGroupKey& key, std::uint64_t position) {
  GroupKeyValue value;
  value.present = key.present(position);
  if (!value.present) return value;
  if (key.text != nullptr) {
    value.text = key.text_at(position);
  } else {
    value.word = key.words[position];
  }
  return value;
}

// Equal as typed_keys_equal finds the cells equal.
bool same_group_key_value(const GroupKeyValue& left, const GroupKeyValue& right, bool text) {
  if (left.present != right.present) return false;
  if (!left.present) return true;
  return text ? same_key_text(left.text, right.text) : left.word == right.word;
}

// The grouping of positions that come in runs of one first key, each
// first key in one run only, as rows sorted or clustered by that key do:
// the groups of a run are told apart by the other keys alone, compared
// with the few groups the run has opened so far, each key cell read once
// per position. Groups are numbered as they first appear, as the hashed
// grouping numbers them. None when the runs are short, their first keys do
// not rise from run to run, or a run opens more groups than a scan pays
// for; the caller then hashes.
std::expected<std::optional<GroupAssignment>, KeyPassStopped> assign_by_first_key_runs(
    std::span<const TypedGroupKey> keys, std::uint64_t count) {
  constexpr std::uint64_t kMostRunGroups = 16;
  constexpr std::uint64_t kShortestMeanRun = 4;
  constexpr std::size_t kMostKeys = 8;
  if (keys.size() < 2 || keys.size() > kMostKeys || count < 2) return std::nullopt;
  const std::span<const TypedGroupKey> first = keys.first(1);
  const std::span<const TypedGroupKey> rest = keys.subspan(1);
  const std::size_t width = rest.size();
  // The first positions tell cheaply whether the runs are long enough.
  const std::uint64_t probe = std::min<std::uint64_t>(count, 1024);
  std::uint64_t probe_runs = 1;
  for (std::uint64_t position = 1; position < probe; ++position) {
    if (compare_typed_keys(first, position - 1, position) != 0) ++probe_runs;
  }
  if (probe_runs * kShortestMeanRun > probe) return std::nullopt;
  GroupAssignment assignment;
  reserve_offered(assignment.group_of, count);
  assignment.group_of.resize(count);
  // The run's groups by the other keys' cells, `width` a group; a group's
  // number is that of the run's first group plus its place here.
  std::array<GroupKeyValue, kMostKeys> cells{};
  std::vector<GroupKeyValue> run_groups;
  std::uint64_t run_group_count = 0;
  const bool first_text = first.front().text != nullptr;
  GroupKeyValue previous_first = group_key_value(first.front(), 0);
  std::uint64_t run_start = 0;
  std::uint64_t runs = 1;
  StopPollCountdown stop_poll;
  for (std::uint64_t position = 0; position < count; ++position) {
    if (stop_poll.tick()) return std::unexpected(KeyPassStopped{});
    const GroupKeyValue first_cell = group_key_value(first.front(), position);
    if (!same_group_key_value(previous_first, first_cell, first_text)) {
      if (compare_typed_keys(first, run_start, position) >= 0) return std::nullopt;
      if (++runs * kShortestMeanRun > position + probe) return std::nullopt;
      run_start = position;
      run_groups.clear();
      run_group_count = 0;
    }
    previous_first = first_cell;
    for (std::size_t key = 0; key < width; ++key) cells[key] = group_key_value(rest[key], position);
    std::uint64_t place = 0;
    for (; place < run_group_count; ++place) {
      const GroupKeyValue* group = run_groups.data() + place * width;
      std::size_t key = 0;
      while (key < width && same_group_key_value(group[key], cells[key], rest[key].text != nullptr)) {
        ++key;
      }
      if (key == width) break;
    }
    if (place == run_group_count) {
      if (run_group_count == kMostRunGroups) return std::nullopt;
      run_groups.insert(run_groups.end(), cells.begin(), cells.begin() + width);
      ++run_group_count;
      ++assignment.group_count;
    }
    assignment.group_of[position] = assignment.group_count - run_group_count + place;
  }
  return assignment;
}

// Whether the runs' leading keys rise strictly from run to run, as they do
// in rows sorted by their key: then no two runs share them.
std::expected<bool, KeyPassStopped> run_keys_rise(std::span<const TypedGroupKey> leading,
                                                  std::span<const std::uint64_t> run_starts) {
  StopPollCountdown stop_poll;
  for (std::uint64_t run = 1; run < run_starts.size(); ++run) {
    if (stop_poll.tick()) return std::unexpected(KeyPassStopped{});
    if (compare_typed_keys(leading, run_starts[run - 1], run_starts[run]) >= 0) return false;
  }
  return true;
}

// The runs ordered by their leading keys when those rise through a few
// sequences of runs (one template's rows after another's), the sequences
// merged; none with more sequences, which the hash of every key settles.
std::expected<std::optional<std::vector<std::uint64_t>>, KeyPassStopped> runs_merged_by_leading_keys(
    std::span<const TypedGroupKey> leading, std::span<const std::uint64_t> run_starts) {
  constexpr std::size_t kMergedSequences = 8;
  std::vector<std::uint64_t> sequence_starts{0};
  for (std::uint64_t run = 1; run < run_starts.size(); ++run) {
    if (compare_typed_keys(leading, run_starts[run - 1], run_starts[run]) >= 0) {
      sequence_starts.push_back(run);
      if (sequence_starts.size() > kMergedSequences) return std::nullopt;
    }
  }
  std::vector<std::uint64_t> cursors = sequence_starts;
  std::vector<std::uint64_t> ends(sequence_starts.begin() + 1, sequence_starts.end());
  ends.push_back(run_starts.size());
  std::vector<std::uint64_t> merged;
  merged.reserve(run_starts.size());
  StopPollCountdown stop_poll;
  while (merged.size() < run_starts.size()) {
    if (stop_poll.tick()) return std::unexpected(KeyPassStopped{});
    std::size_t least = cursors.size();
    for (std::size_t sequence = 0; sequence < cursors.size(); ++sequence) {
      if (cursors[sequence] == ends[sequence]) continue;
      if (least == cursors.size() ||
          compare_typed_keys(leading, run_starts[cursors[sequence]], run_starts[cursors[least]]) < 0) {
        least = sequence;
      }
    }
    merged.push_back(cursors[least]++);
  }
  return std::optional<std::vector<std::uint64_t>>(std::move(merged));
}

// Whether the words of a key of words are present and distinct over the
// positions [start, end) of a run: rising words are, others are looked up
// among each other. Words are equal exactly when their cells group
// together, so the run's keys, of which this key is one, are then distinct.
bool run_key_words_distinct(const TypedGroupKey& key, std::uint64_t start, std::uint64_t end,
                            std::vector<std::uint64_t>& values, RunRepeats& repeats) {
  values.clear();
  bool rising = true;
  for (std::uint64_t position = start; position < end; ++position) {
    if (!key.present(position)) return false;
    const std::uint64_t word = key.words[position];
    rising = rising && (values.empty() || values.back() < word);
    values.push_back(word);
  }
  return rising || !repeats.any(values);
}

// The distinct-keys test for positions that come in runs of equal leading
// keys (every key but the last), as rows sorted or clustered by their key
// do: once no two runs share their leading keys, keys repeat only inside
// a run, so only the last keys of each run are compared. Runs whose
// leading keys rise are distinct; others are told apart by hashes. False
// when two last keys of a run meet (the caller then groups); none when the
// runs are too short to pay or two runs hash alike in their leading keys.
// Every step asks the stop poll within its rows.
std::expected<std::optional<bool>, KeyPassStopped> distinct_keys_by_runs(
    std::span<const TypedGroupKey> keys, std::uint64_t count, HashSeed seed,
    std::uint64_t missing_part) {
  if (keys.size() < 2 || count < 2) return std::nullopt;
  // The widest leading keys whose runs the first positions show long
  // enough: rows clustered by their first key but not by the next ones
  // still come in runs of that first key.
  const std::uint64_t probe = std::min<std::uint64_t>(count, 1024);
  std::size_t width = keys.size() - 1;
  for (; width > 0; --width) {
    std::uint64_t probe_runs = 1;
    for (std::uint64_t position = 1; position < probe; ++position) {
      if (compare_typed_keys(keys.first(width), position - 1, position) != 0) ++probe_runs;
    }
    if (probe_runs * 2 <= probe) break;
  }
  if (width == 0) return std::nullopt;
  const std::span<const TypedGroupKey> leading = keys.first(width);
  const std::span<const TypedGroupKey> last = keys.subspan(width);
  std::vector<std::uint64_t> run_starts{0};
  QUELT_ASSIGN_OR_RETURN(const LargeVector<std::uint8_t> changed,
                         mark_key_changes(leading, count));
  StopPollCountdown stop_poll;
  for (std::uint64_t position = 1; position < count; ++position) {
    if (stop_poll.tick()) return std::unexpected(KeyPassStopped{});
    if (changed[position] != 0) {
      run_starts.push_back(position);
      // Positions that start runs about as often as not: keys not
      // clustered, which the hash of every key settles sooner.
      if (run_starts.size() * 2 > std::min(count, position + 64)) return std::nullopt;
    }
  }
  QUELT_ASSIGN_OR_RETURN(const bool rise, run_keys_rise(leading, run_starts));
  // The runs in an order that puts runs of equal leading keys side by side:
  // empty while every run's leading keys are its own.
  std::vector<std::uint64_t> run_order;
  if (!rise) {
    LargeVector<std::uint64_t> run_hashes(run_starts.size());
    for (std::uint64_t run = 0; run < run_starts.size(); ++run) {
      if (stop_poll.tick()) return std::unexpected(KeyPassStopped{});
      run_hashes[run] = typed_position_hash(leading, run_starts[run], seed, missing_part);
    }
    QUELT_ASSIGN_OR_RETURN(const bool differ, hashes_all_differ(run_hashes));
    if (!differ) {
      QUELT_ASSIGN_OR_RETURN(std::optional<std::vector<std::uint64_t>> merged,
                             runs_merged_by_leading_keys(leading, run_starts));
      if (!merged) return std::nullopt;
      run_order = std::move(*merged);
    }
  }
  run_starts.push_back(count);
  const TypedGroupKey& last_key = last.front();
  // A single last key of words is compared by its words, which are equal
  // exactly when the cells group together: no hash, and a repeat found is a
  // real one.
  const bool by_words = last.size() == 1 && last_key.text == nullptr;
  // Among several last keys, one of words distinct within a run settles
  // the run without hashing the others.
  std::size_t word_key = last.size();
  for (std::size_t index = 0; index < last.size() && !by_words; ++index) {
    if (last[index].text == nullptr) {
      word_key = index;
      break;
    }
  }
  std::vector<std::uint64_t> values;
  RunRepeats repeats;
  std::uint64_t unpolled = 0;
  if (!run_order.empty()) {
    // Runs of one leading key taken together: their last keys, as words or
    // hashes, must differ across all of them.
    for (std::uint64_t at = 0; at < run_order.size();) {
      std::uint64_t next = at + 1;
      while (next < run_order.size() &&
             compare_typed_keys(leading, run_starts[run_order[at]], run_starts[run_order[next]]) == 0) {
        ++next;
      }
      values.clear();
      std::uint64_t missing = 0;
      for (std::uint64_t member = at; member < next; ++member) {
        const std::uint64_t start = run_starts[run_order[member]];
        const std::uint64_t end = run_starts[run_order[member] + 1];
        unpolled += end - start;
        if (!by_words) {
          positions_hashes(last, start, end, seed, missing_part, values);
          continue;
        }
        for (std::uint64_t position = start; position < end; ++position) {
          if (last_key.present(position)) {
            values.push_back(last_key.words[position]);
          } else {
            ++missing;
          }
        }
      }
      if (unpolled >= kStopPollRows) {
        unpolled = 0;
        if (stop_polled()) return std::unexpected(KeyPassStopped{});
      }
      if (missing > 1) return false;
      if (repeats.any(values)) return false;
      at = next;
    }
    return true;
  }
  for (std::uint64_t run = 0; run + 1 < run_starts.size(); ++run) {
    const std::uint64_t start = run_starts[run];
    const std::uint64_t end = run_starts[run + 1];
    unpolled += end - start;
    if (unpolled >= kStopPollRows) {
      unpolled = 0;
      if (stop_polled()) return std::unexpected(KeyPassStopped{});
    }
    if (end - start < 2) continue;
    values.clear();
    std::uint64_t missing = 0;
    if (!by_words) {
      if (word_key < last.size() &&
          run_key_words_distinct(last[word_key], start, end, values, repeats)) {
        continue;
      }
      values.clear();
      positions_hashes(last, start, end, seed, missing_part, values);
    } else {
      for (std::uint64_t position = start; position < end; ++position) {
        if (last_key.present(position)) {
          values.push_back(last_key.words[position]);
        } else {
          ++missing;
        }
      }
    }
    if (missing > 1) return false;
    if (repeats.any(values)) return false;
  }
  return true;
}

// The typed key columns of the reader, or none when a key is not read from
// a column buffer of typed values.
std::expected<std::optional<std::vector<TypedGroupKey>>, KeyPassStopped> typed_group_keys(
    std::uint64_t count, std::uint64_t key_count, const KeyCellReader& reader) {
  if (key_count == 0) return std::nullopt;
  std::vector<TypedGroupKey> keys;
  keys.reserve(key_count);
  for (std::uint64_t key = 0; key < key_count; ++key) {
    const std::optional<KeyColumnRows> rows = reader.key_column_rows(key);
    if (!rows) return std::nullopt;
    QUELT_ASSIGN_OR_RETURN(std::optional<TypedGroupKey> typed, typed_group_key(*rows, count));
    if (!typed) return std::nullopt;
    keys.push_back(std::move(*typed));
  }
  return keys;
}

// The grouping of positions 0 to count - 1, or the stop; throws
// std::bad_alloc when the working lists cannot be reserved.
std::expected<GroupAssignment, KeyPassStopped> assign_or_stop(std::uint64_t count,
                                                              std::uint64_t key_count,
                                                              const KeyCellReader& reader,
                                                              HashSeed seed) {
  QUELT_ASSIGN_OR_RETURN(const std::optional<std::vector<TypedGroupKey>> keys,
                         typed_group_keys(count, key_count, reader));
  if (keys) {
    QUELT_ASSIGN_OR_RETURN(std::optional<GroupAssignment> by_runs,
                           assign_by_first_key_runs(*keys, count));
    if (by_runs) return std::move(*by_runs);
    return assign_typed_positions(*keys, count, seed);
  }
  return assign_positions_with_hash(count, key_count, reader, seed, &hash_key_bytes);
}

// The distinct-keys test of positions 0 to count - 1 (see
// positions_have_distinct_keys), or the stop; throws std::bad_alloc as
// assign_or_stop does.
std::expected<bool, KeyPassStopped> distinct_or_stop(std::uint64_t count, std::uint64_t key_count,
                                                     const KeyCellReader& reader, HashSeed seed) {
  QUELT_ASSIGN_OR_RETURN(const std::optional<std::vector<TypedGroupKey>> typed,
                         typed_group_keys(count, key_count, reader));
  if (!typed) return false;
  const std::vector<TypedGroupKey>& keys = *typed;
  const std::uint64_t missing_part = hash_key_bytes("missing", seed);
  QUELT_ASSIGN_OR_RETURN(const std::optional<bool> by_runs,
                         distinct_keys_by_runs(keys, count, seed, missing_part));
  if (by_runs) return *by_runs;
  LargeVector<std::uint64_t> hashes(count);
  StopPollCountdown stop_poll;
  for (std::uint64_t position = 0; position < count; ++position) {
    if (stop_poll.tick()) return std::unexpected(KeyPassStopped{});
    hashes[position] = typed_position_hash(keys, position, seed, missing_part);
  }
  // Equal keys have equal hashes; two equal hashes send the caller to the
  // grouping, which tells a repeated key from a collision.
  return hashes_all_differ(hashes);
}

// A grouping pass as the groupings answer it: the stop as the Stopped
// failure, working lists that cannot be reserved as Capacity.
template <class Pass>
auto answered_pass(const Pass& pass)
    -> std::expected<typename std::invoke_result_t<const Pass&>::value_type, ExecutionError> {
  try {
    auto answer = pass();
    if (!answer) return std::unexpected(ExecutionError(execution_failure::Stopped{}));
    return *std::move(answer);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
}

// The member lists of the grouping of positions 0 to count - 1, or the stop.
std::expected<RowGroups, KeyPassStopped> groups_or_stop(std::uint64_t count,
                                                        std::uint64_t key_count,
                                                        const KeyCellReader& reader,
                                                        HashSeed seed) {
  QUELT_ASSIGN_OR_RETURN(const GroupAssignment assignment,
                         assign_or_stop(count, key_count, reader, seed));
  return groups_from_assignment(assignment.group_of, assignment.group_count);
}

}  // namespace

std::expected<RowGroups, ExecutionError> group_positions_with_hash(std::uint64_t count,
                                                                   std::uint64_t key_count,
                                                                   const KeyCellReader& reader,
                                                                   HashSeed seed,
                                                                   KeyBytesHash hash) {
  return answered_pass([&]() -> std::expected<RowGroups, KeyPassStopped> {
    QUELT_ASSIGN_OR_RETURN(const GroupAssignment assignment,
                           assign_positions_with_hash(count, key_count, reader, seed, hash));
    return groups_from_assignment(assignment.group_of, assignment.group_count);
  });
}

std::expected<GroupAssignment, ExecutionError> assign_positions_by_key(std::uint64_t count,
                                                                       std::uint64_t key_count,
                                                                       const KeyCellReader& reader,
                                                                       HashSeed seed) {
  return answered_pass([&] { return assign_or_stop(count, key_count, reader, seed); });
}

std::expected<bool, ExecutionError> positions_have_distinct_keys(std::uint64_t count,
                                                                 std::uint64_t key_count,
                                                                 const KeyCellReader& reader,
                                                                 HashSeed seed) {
  return answered_pass([&] { return distinct_or_stop(count, key_count, reader, seed); });
}

std::expected<RowGroups, ExecutionError> group_positions_by_key(std::uint64_t count,
                                                                std::uint64_t key_count,
                                                                const KeyCellReader& reader,
                                                                HashSeed seed) {
  return answered_pass([&] { return groups_or_stop(count, key_count, reader, seed); });
}

}  // namespace quelt
