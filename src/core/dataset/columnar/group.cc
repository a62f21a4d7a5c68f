#include "core/dataset/columnar/group.h"

#include <new>
#include <string>
#include <unordered_map>

#include "core/dataset/columnar/frame.h"
#include "core/dataset/columnar/group_internal.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

inline constexpr std::uint64_t kNoNextGroup = UINT64_MAX;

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

class FrameColumnsReader final : public KeyCellReader {
 public:
  FrameColumnsReader(const Frame& frame, std::span<const std::uint64_t> columns,
                     std::span<const std::uint64_t> selected, bool use_selection)
      : frame_(frame), columns_(columns), selected_(selected), use_selection_(use_selection) {
    for (std::uint64_t column : columns_) {
      QUELT_CHECK_LT(column, frame_.column_count(), "a grouping key column lies in the frame");
    }
  }

  CellRef key_cell(std::uint64_t position, std::uint64_t key) const override {
    std::uint64_t row = position;
    if (use_selection_) {
      QUELT_CHECK_LT(position, selected_.size(), "a grouped position lies in the selection");
      row = selected_[position];
    }
    QUELT_CHECK_LT(row, frame_.row_count(), "a grouped row lies in the frame");
    return read_column_cell(frame_.columns[columns_[key]], row);
  }

 private:
  const Frame& frame_;
  std::span<const std::uint64_t> columns_;
  std::span<const std::uint64_t> selected_;
  bool use_selection_;
};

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
      group_of.push_back(group);
    }

    RowGroups groups;
    groups.offsets.assign(first_member.size() + 1, 0);
    for (std::uint64_t group : group_of) ++groups.offsets[group + 1];
    for (std::uint64_t group = 0; group < first_member.size(); ++group) {
      groups.offsets[group + 1] += groups.offsets[group];
    }
    groups.members.resize(count);
    // The next free slot of each group; reuses the chain list, no longer needed.
    next_group.assign(groups.offsets.begin(), groups.offsets.end() - 1);
    for (std::uint64_t position = 0; position < count; ++position) {
      groups.members[next_group[group_of[position]]++] = position;
    }
    return groups;
  } catch (const std::bad_alloc&) {
    return std::unexpected(CapacityFailure{count});
  }
}

std::expected<RowGroups, CapacityFailure> group_positions_by_key(std::uint64_t count,
                                                                 std::uint64_t key_count,
                                                                 const KeyCellReader& reader,
                                                                 HashSeed seed) {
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
  const FrameColumnsReader reader(frame, columns, selected, true);
  return group_positions_by_key(selected.size(), columns.size(), reader, seed);
}

std::span<const std::uint64_t> row_group_members(const RowGroups& groups, std::uint64_t group) {
  QUELT_CHECK(!groups.offsets.empty() && group < groups.offsets.size() - 1,
              "a group number lies among the groups");
  const std::uint64_t begin = groups.offsets[group];
  const std::uint64_t end = groups.offsets[group + 1];
  QUELT_CHECK(begin <= end && end <= groups.members.size(), "a grouping's offsets are ordered");
  return std::span<const std::uint64_t>(groups.members).subspan(begin, end - begin);
}

std::vector<std::vector<std::uint64_t>> drop_row_groups(RowGroups&& groups) {
  RowGroups owned = std::move(groups);
  std::vector<std::vector<std::uint64_t>> lists;
  if (owned.offsets.size() > 1) lists.reserve(owned.offsets.size() - 1);
  for (std::uint64_t group = 0; group + 1 < owned.offsets.size(); ++group) {
    const std::span<const std::uint64_t> members = row_group_members(owned, group);
    lists.emplace_back(members.begin(), members.end());
  }
  return lists;
}

}  // namespace quelt
