// The grouping room's state of one run: the memos of aggregates over
// related rows and the window states. The run state holds it in its one
// slot for this room; it is made on first use and lives until the run ends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/grouping/window_types.h"
#include "core/dataset/columnar/plan/run_memos.h"
#include "core/large_blocks.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct RowGroups;

// The grouping of one run window's rows by a group key: each position's
// group, and the member lists and the groups by key bytes, both built on
// demand. Aggregates of one region grouping the same window by the same key
// columns share it.
struct AggregateGrouping {
  LargeVector<std::uint32_t> group_of;
  std::uint64_t group_count = 0;
  std::shared_ptr<const RowGroups> groups;                      // built on demand
  std::unordered_map<std::string, std::uint64_t> group_by_key;  // filled on demand
};

// The group index of a grouped aggregate over one run window: its shared
// grouping and per group the aggregate's value once computed. The value is
// kept only for aggregates without derived columns, whose evaluation counts
// no handler; a group's first evaluation therefore decides for all its
// rows, failures included.
struct AggregateGroupIndex {
  AggregateGrouping* grouping = nullptr;
  LargeVector<std::optional<OwnedCell>> answers;
};

// A shared grouping's key: the region and frame it reads, its key columns
// and the window (first row, row count).
struct AggregateGroupingKey {
  std::uint64_t region = 0;
  const void* frame = nullptr;
  std::vector<std::uint64_t> columns;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  friend auto operator<=>(const AggregateGroupingKey&, const AggregateGroupingKey&) = default;
};

// The group indexes and filter answers of grouped aggregates per run window,
// the lookup indexes of keyed aggregates per (row source, key columns) and
// their filter answers per (node, row source). They only grow until the
// row phase lets them go.
struct AggregateMemos {
  explicit AggregateMemos(HashSeed seed) : indexes(seed) {}
  // By (node, window first row, window row count).
  std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>, AggregateGroupIndex> groups;
  std::map<AggregateGroupingKey, AggregateGrouping> groupings;
  std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>, std::vector<std::uint8_t>>
      window_filters;
  // By (node, row source identity, 0).
  std::map<std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>, std::vector<std::uint8_t>>
      source_filters;
  IndexCache indexes;
};

struct GroupingState {
  // None until an aggregate first asks, and again once let go.
  std::optional<AggregateMemos> aggregates;
  // The window states of the current stage, by window id.
  WindowStateMap windows;
};

// Makes the grouping state in the run state's empty slot for it.
GroupingState& make_grouping_state(GroupingStatePointer& slot);
// The grouping state in the run state's slot for it, made on first use.
inline GroupingState& grouping_state(GroupingStatePointer& slot) {
  return slot ? *slot : make_grouping_state(slot);
}

}  // namespace quelt
