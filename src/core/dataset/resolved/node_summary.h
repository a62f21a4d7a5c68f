// What the evaluation of one value-node tree needs beyond the current row:
// how far it reaches (the row, the key partition, the whole dataset), how
// many output key columns its keyed reads follow, and whether it counts
// handler outcomes or calls project functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/plan/plan_records.h"

namespace quelt::resolved {

class ResolvedPlan;
struct ScopeKey;

inline constexpr std::uint32_t kNoKeyPrefix = 0xFFFFFFFFu;

// An output key column whose cells are plain copies of one driver field.
struct KeyCell {
  bool present = false;
  std::uint32_t slot = 0;
  friend bool operator==(const KeyCell&, const KeyCell&) = default;
};

struct SummaryFlags {
  const ScopeKey* scope = nullptr;
  bool driver_aligned = false;
  bool keys_aligned = false;
};

struct NodeSummary {
  std::uint32_t key_prefix = kNoKeyPrefix;
  std::uint8_t reach = 0;
  std::uint8_t partition_reach = 0;
  HandlerLevel handler_level = HandlerLevel::None;
  friend bool operator==(const NodeSummary&, const NodeSummary&) = default;
};

// The plan, the key cells and the handler level of each region, computed
// once per context (none until then).
struct SummaryContext {
  SummaryContext(const ResolvedPlan& plan, std::vector<KeyCell> key_cells);

  const ResolvedPlan* plan = nullptr;
  std::vector<KeyCell> key_cells;
  std::vector<std::optional<HandlerLevel>> region_levels;
};

NodeSummary summarize_node_tree(SummaryContext& context, std::uint32_t node,
                                const SummaryFlags& flags);
// The handler level of a region: Handlers with handlers of its own, raised
// to the level of its bindings' trees; a region met again while its own
// level is computed counts None.
HandlerLevel region_handler_level(SummaryContext& context, std::uint32_t region);
// How many leading output key columns have a present key cell whose slot is
// in the list.
std::uint32_t key_prefix_of_slots(const SummaryContext& context,
                                  std::span<const std::uint32_t> slots);
// The driver field that the cell binding of (template, column) copies
// unchanged, when it does.
std::optional<std::uint32_t> key_cell_source_slot(const ResolvedPlan& plan,
                                                  std::uint32_t row_template, std::uint32_t column);
// One key cell per output key column of region 0.
std::vector<KeyCell> output_key_cells(const ResolvedPlan& plan);
// The key prefix of an intermediate's keyed reads under the flags.
std::uint32_t intermediate_key_prefix(const SummaryContext& context, std::uint32_t intermediate,
                                      const SummaryFlags& flags);
// The widest reach of the nodes that compute an intermediate's records,
// summarized in a context of its own.
std::uint8_t intermediate_reach(const ResolvedPlan& plan, std::uint32_t intermediate);

}  // namespace quelt::resolved
