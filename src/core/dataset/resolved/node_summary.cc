/*
 * Summarizes value-node trees by walking them with an explicit stack and folding each node and
 * read into one NodeSummary: reaches and handler levels by maximum, key prefixes by minimum.
 * walk_tree does that work and leaves derivation regions to a callback. summarize_node_tree passes
 * a callback that asks region_handler_level, which walks each region's bindings with a callback
 * that merely records the regions reached, so nested regions never recurse. The levels are cached
 * in the SummaryContext. The key prefixes depend on its key cells, which output_key_cells derives
 * from region 0's templates and which must line up with the plan's output keys.
 */
#include "core/dataset/resolved/node_summary.h"

#include <algorithm>
#include <limits>
#include <set>

#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/internal_error.h"

namespace quelt::resolved {

namespace {

// Saturates where a plain cast would wrap: 2^32 + 1 becomes 0xFFFFFFFF, not 1.
std::uint32_t capped_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// The prefix loops index key_cells and output_keys with one counter, so the shorter of the two
// bounds them both.
std::uint64_t key_column_bound(const SummaryContext& context) {
  return std::min<std::uint64_t>(context.key_cells.size(), context.plan->output_keys.size());
}

// The emptiness check comes first because an empty range still has a `first`, which could equal
// the source by chance.
bool region0_driver_source(const ResolvedPlan& plan, std::uint32_t source) {
  const RegionEntry& root = plan.region(0);
  return !root.sources.empty() && source == root.sources.first;
}

// A key column is followed when the partition reads either the output column itself or the driver
// field copied into it, in any order. Counting stops at the first key that is not followed, since
// only a leading run makes a prefix: with key slots 4, 2, 7 and a partition on fields 4 and 7, the
// result is 1.
std::uint32_t window_key_prefix(const SummaryContext& context, const WindowSlot& window) {
  const ResolvedPlan& plan = *context.plan;
  const std::uint64_t bound = key_column_bound(context);
  std::uint64_t count = 0;
  while (count < bound && context.key_cells[count].present) {
    const std::uint32_t key = plan.output_keys[count].value;
    const std::uint32_t slot = context.key_cells[count].slot;
    const bool follows =
        std::any_of(window.partition.begin(), window.partition.end(), [&](const PlanRead& read) {
          return (read.kind == kColumnRead && read.first == key) ||
                 (read.kind == kValueRead && read.first == slot);
        });
    if (!follows) break;
    ++count;
  }
  return capped_u32(count);
}

// Whether the intermediate reads the records of a declared input other
// than region 0's driving source: every partition of a run holds that
// input whole.
bool reads_other_input_whole(const ResolvedPlan& plan, const PlanIntermediate& intermediate) {
  if (intermediate.source_kind != IntermediateSource::Source || intermediate.pair_region ||
      intermediate.region != 0) {
    return false;
  }
  // Records widened by derivations are widened once per run: the partitions
  // share the first one's frame, and its substitutes are counted once.
  const U32Range sources = plan.region_sources(0);
  // The first source is the driver and the end is exclusive: for sources 3 up to 6, ids 4 and 5
  // qualify, while 3 does not.
  return intermediate.source_id > sources.first && intermediate.source_id < sources.end;
}

// The expression nodes of an intermediate's key and nearest terms.
void push_expression_operands(const PlanIntermediate& entry, std::vector<std::uint32_t>& stack) {
  for (const MatchOperand& operand : entry.key_operands) {
    if (operand.tag == MatchOperandTag::Expression) stack.push_back(operand.node);
  }
  if (entry.nearest.tag == MatchOperandTag::Expression) stack.push_back(entry.nearest.node);
}

// Walks the tree under `node`; `region_level` answers the handler level of
// a derivation region the tree reaches.
template <class RegionLevel>
NodeSummary walk_tree(SummaryContext& context, std::uint32_t node, const SummaryFlags& flags,
                      RegionLevel&& region_level) {
  const ResolvedPlan& plan = *context.plan;
  NodeSummary summary;
  // Both values only grow. They are separate because a keyed read spans the dataset (2) yet adds
  // nothing to the partition reach (0); what it asks of the partition is carried by key_prefix
  // instead.
  const auto raise = [&](std::uint8_t reach, std::uint8_t partition_reach) {
    summary.reach = std::max(summary.reach, reach);
    summary.partition_reach = std::max(summary.partition_reach, partition_reach);
  };
  // Yields 0 unless the keys are aligned and the window belongs to region 0. As prefixes combine
  // by minimum, one such window brings the whole tree's prefix to 0.
  const auto window_prefix = [&](std::uint32_t index) -> std::uint32_t {
    const WindowSlot& window = plan.window(index);
    return flags.keys_aligned && window.region == 0 ? window_key_prefix(context, window) : 0;
  };
  // Nodes may be shared between parents; each is folded in once, and a cycle could not keep the
  // loop running.
  std::set<std::uint32_t> seen;
  std::vector<std::uint32_t> stack{node};
  while (!stack.empty()) {
    const std::uint32_t current = stack.back();
    stack.pop_back();
    if (!seen.insert(current).second) continue;
    const ValueNode& entry = plan.node(current);
    switch (entry.kind) {
      case ValueNodeKind::Collection:
      case ValueNodeKind::OdmRead:
        raise(1, 1);
        break;
      case ValueNodeKind::IntermediateJoin:
      case ValueNodeKind::RelationValue:
        // Reads a field of the intermediate it names, as its reads do.
        if (!reads_other_input_whole(plan, plan.intermediate(entry.subject))) raise(2, 2);
        break;
      case ValueNodeKind::Callback:
      case ValueNodeKind::PlainJoin:
      case ValueNodeKind::InputJoin:
        raise(2, 2);
        break;
      case ValueNodeKind::Window:
      case ValueNodeKind::WindowWithReads:
        // The prefix starts at kNoKeyPrefix, the largest value, so the first keyed read replaces
        // it and later ones can only lower it: 2 and then 1 leaves 1. A tree without keyed reads
        // keeps kNoKeyPrefix, which stays distinct from a prefix of 0.
        summary.key_prefix = std::min(summary.key_prefix, window_prefix(entry.subject));
        raise(2, 0);
        break;
      case ValueNodeKind::Aggregate:
        summary.key_prefix =
            std::min(summary.key_prefix, intermediate_key_prefix(context, entry.subject, flags));
        raise(2, 0);
        break;
      default:
        break;
    }
    if (entry.kind == ValueNodeKind::Callback) {
      summary.handler_level = HandlerLevel::HostCalls;
    } else if (!entry.handlers.empty()) {
      // Levels are compared by enumerator value here and in the region code, so the declared order
      // of HandlerLevel is part of the result.
      summary.handler_level = std::max(summary.handler_level, HandlerLevel::Handlers);
    }
    const std::span<const NodeOperand> operands = plan.node_operands(current);
    // Whatever the visiting order, the summary is the same; the order only
    // decides which derivation region's level is computed first.
    std::vector<std::uint32_t> pending;
    for (const PlanRead& read : plan.node_reads(current)) {
      // For a field read `first` is an intermediate id, for a window read a window index. Other
      // kinds of read add nothing to the summary.
      if (read.kind == kFieldRead) {
        const PlanIntermediate& intermediate = plan.intermediate(read.first);
        switch (intermediate.origin) {
          case IntermediateOrigin::UnkeyedAggregate:
          case IntermediateOrigin::KeyedAggregate:
          case IntermediateOrigin::GroupedAggregate:
            summary.key_prefix =
                std::min(summary.key_prefix, intermediate_key_prefix(context, read.first, flags));
            raise(2, 0);
            break;
          case IntermediateOrigin::Declared:
            // A lookup of another declared input's records, matched to the
            // row, reads that input whole in every partition as in the
            // whole run; a lookup of the driving records, of the output
            // rows or of a pair reaches past the partition.
            if (reads_other_input_whole(plan, intermediate)) {
              raise(0, 0);
            } else {
              raise(2, 2);
            }
            break;
          case IntermediateOrigin::Join:
            raise(2, 2);
            break;
          default:
            // Covers the origins not listed above, among them OdmItem, the one lower_odm_item_read
            // gives its records.
            raise(1, 1);
            break;
        }
        // The filter and the key expressions are trees of their own; queueing them lets their
        // reach, prefix and handlers count towards the node that reads the intermediate.
        if (intermediate.donor_filter.has_value()) pending.push_back(*intermediate.donor_filter);
        push_expression_operands(intermediate, pending);
        // Only the handler level is taken from a derivation region. The reach of its bindings is
        // not folded in here; intermediate_reach collects that separately.
        if (intermediate.derivation_region.has_value()) {
          summary.handler_level =
              std::max(summary.handler_level, region_level(*intermediate.derivation_region));
        }
      } else if (read.kind == kWindowRead) {
        summary.key_prefix = std::min(summary.key_prefix, window_prefix(read.first));
        raise(2, 0);
        const WindowSlot& window = plan.window(read.first);
        if (window.filter.has_value()) pending.push_back(*window.filter);
      }
    }
    // Pushed in reverse so that they pop in their listed order, and before the operands so that
    // the operands pop first. With operands a, b and a pending c, the walk takes a and its
    // subtree, then b, then c.
    for (auto child = pending.rbegin(); child != pending.rend(); ++child) stack.push_back(*child);
    for (auto operand = operands.rbegin(); operand != operands.rend(); ++operand) {
      stack.push_back(operand->node);
    }
  }
  return summary;
}

// A region's own level and the derivation regions its bindings reach, in
// the order the trees meet them.
struct RegionFacts {
  HandlerLevel level = HandlerLevel::None;
  // May name a region more than once, as `seen` covers nodes, not regions. The repeat is answered
  // from the level cache.
  std::vector<std::uint32_t> reached;
};

// The callback answers None for a nested region and notes its id, so the level returned here
// covers just the region's own handlers and trees. region_handler_level raises it by the nested
// ones. Default flags suffice because the prefix and reach of these walks are dropped.
RegionFacts region_facts(SummaryContext& context, std::uint32_t region) {
  const ResolvedPlan& plan = *context.plan;
  RegionFacts facts;
  facts.level =
      plan.region_handler_ids(region).empty() ? HandlerLevel::None : HandlerLevel::Handlers;
  const U32Range bindings = plan.region_bindings(region);
  for (std::uint32_t id = bindings.first; id < bindings.end; ++id) {
    const NodeSummary summary =
        walk_tree(context, plan.binding(BindingId{id}).root_node, SummaryFlags{},
                  [&](std::uint32_t reached) {
                    facts.reached.push_back(reached);
                    return HandlerLevel::None;
                  });
    facts.level = std::max(facts.level, summary.handler_level);
  }
  return facts;
}

}  // namespace

// Holds a pointer to the plan, which must outlive the context. The level cache gets one empty slot
// per region, and its size is what the region checks compare against.
SummaryContext::SummaryContext(const ResolvedPlan& scheduled, std::vector<KeyCell> cells)
    : plan(&scheduled),
      key_cells(std::move(cells)),
      region_levels(scheduled.regions.size()) {}

// Depth-first over regions, with `next` marking the nested region a frame is waiting for. If
// region 1 has no handlers and reaches region 2, which has some, region 2 finishes as Handlers,
// raises its parent's level, advances the parent's `next`, and region 1 then finishes as Handlers
// too.
HandlerLevel region_handler_level(SummaryContext& context, std::uint32_t region) {
  QUELT_CHECK_LT(region, context.region_levels.size(), "a region within the level cache");
  if (context.region_levels[region].has_value()) return *context.region_levels[region];
  // Nested regions chain through intermediates as deep as the document
  // nests them, so the levels are computed on an explicit stack.
  struct Frame {
    std::uint32_t region = 0;
    RegionFacts facts;
    std::size_t next = 0;
  };
  std::vector<Frame> frames;
  // Stored before the work starts, so that a region reaching itself finds a value and stops;
  // without it a cycle would push frames forever. The final level overwrites it when the frame is
  // popped.
  context.region_levels[region] = HandlerLevel::None;
  frames.push_back(Frame{region, region_facts(context, region), 0});
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next == frame.facts.reached.size()) {
      // Copied out first, because pop_back destroys the frame that `frame` refers to.
      const std::uint32_t done = frame.region;
      const HandlerLevel level = frame.facts.level;
      context.region_levels[done] = level;
      frames.pop_back();
      if (!frames.empty()) {
        Frame& parent = frames.back();
        parent.facts.level = std::max(parent.facts.level, level);
        ++parent.next;
      }
      continue;
    }
    const std::uint32_t reached = frame.facts.reached[frame.next];
    QUELT_CHECK_LT(reached, context.region_levels.size(), "a region within the level cache");
    if (context.region_levels[reached].has_value()) {
      frame.facts.level = std::max(frame.facts.level, *context.region_levels[reached]);
      ++frame.next;
      continue;
    }
    context.region_levels[reached] = HandlerLevel::None;
    // Computed before the push, as push_back may move the frames and leave `frame` dangling.
    // Nothing touches `frame` after it.
    RegionFacts facts = region_facts(context, reached);
    frames.push_back(Frame{reached, std::move(facts), 0});
  }
  return *context.region_levels[region];
}

NodeSummary summarize_node_tree(SummaryContext& context, std::uint32_t node,
                                const SummaryFlags& flags) {
  return walk_tree(context, node, flags,
                   [&](std::uint32_t region) { return region_handler_level(context, region); });
}

// The order of the list is irrelevant, that of the key cells decides: cells 3, 7, 9 against slots
// 7, 3 give 2, while cells 9, 3, 7 give 0.
std::uint32_t key_prefix_of_slots(const SummaryContext& context,
                                  std::span<const std::uint32_t> slots) {
  const std::uint64_t bound = key_column_bound(context);
  std::uint64_t count = 0;
  while (count < bound && context.key_cells[count].present &&
         std::find(slots.begin(), slots.end(), context.key_cells[count].slot) != slots.end()) {
    ++count;
  }
  return capped_u32(count);
}

std::optional<std::uint32_t> key_cell_source_slot(const ResolvedPlan& plan,
                                                  std::uint32_t row_template,
                                                  std::uint32_t column) {
  const std::optional<BindingId> cell =
      plan.cell_binding(TemplateId{row_template}, ColumnId{column});
  if (!cell.has_value()) return std::nullopt;
  const BindingEntry& binding = plan.binding(*cell);
  const ValueNode& root = plan.node(binding.root_node);
  // Anything but a bare source read, or one carrying a payload, may yield a value other than the
  // field's own, so it does not count as a copy.
  if (root.kind != ValueNodeKind::SourceRead || root.payload != kNoPayload) return std::nullopt;
  const std::span<const PlanRead> reads = plan.node_reads(binding.root_node);
  if (reads.size() != 1 || reads.front().kind != kValueRead) return std::nullopt;
  const std::uint32_t slot = reads.front().first;
  const PlanSource& source = plan.source(binding.scope.driver_source);
  // The range test must precede the kind test, which indexes the fields. A field whose kind
  // differs from the column's is not taken as an unchanged copy.
  if (slot >= source.fields.size() ||
      source.fields[slot].kind != plan.column(ColumnId{column}).kind) {
    return std::nullopt;
  }
  // Under a grouping by field positions, only a grouped field is sure to be the same for the whole
  // group, so any other field is refused. Groupings of another form skip this test.
  if (const auto* positions = std::get_if<std::vector<std::uint32_t>>(&binding.scope.grouping)) {
    if (std::find(positions->begin(), positions->end(), slot) == positions->end()) {
      return std::nullopt;
    }
  }
  return slot;
}

std::vector<KeyCell> output_key_cells(const ResolvedPlan& plan) {
  const RegionEntry& root = plan.region(0);
  std::vector<std::uint32_t> driven;
  for (std::uint32_t id = root.templates.first; id < root.templates.end; ++id) {
    const ScopeKey& scope = plan.row_template(TemplateId{id}).scope;
    if (scope.driver_kind == TemplateDriver::Source && region0_driver_source(plan, scope.driver_source)) {
      driven.push_back(id);
    }
  }
  std::vector<KeyCell> cells;
  cells.reserve(plan.output_keys.size());
  for (const ColumnId key : plan.output_keys) {
    KeyCell cell;
    // Without a template driven by region 0's first source, all cells stay absent and every prefix
    // counted from them is 0.
    if (!driven.empty()) {
      const std::optional<std::uint32_t> slot =
          key_cell_source_slot(plan, driven.front(), key.value);
      // All driven templates must copy the same field: slots 5 and 5 give a present cell, 5 and 6
      // an absent one. A template with no plain copy yields an empty optional, which never equals
      // a filled one.
      const bool uniform =
          slot.has_value() && std::all_of(driven.begin() + 1, driven.end(), [&](std::uint32_t id) {
            return key_cell_source_slot(plan, id, key.value) == slot;
          });
      if (uniform) cell = KeyCell{true, *slot};
    }
    // Absent cells are pushed as well, keeping index i of the cells on index i of output_keys.
    cells.push_back(cell);
  }
  return cells;
}

std::uint32_t intermediate_key_prefix(const SummaryContext& context, std::uint32_t intermediate,
                                      const SummaryFlags& flags) {
  const ResolvedPlan& plan = *context.plan;
  const PlanIntermediate& entry = plan.intermediate(intermediate);
  if (entry.operand_flag) return 0;
  const std::uint64_t bound = key_column_bound(context);
  // With slot_positions set, an operand that names the right column must also sit at the key's
  // slot: for slot 4, an operand on source field 4 with key_position 4 counts, but with
  // key_position 6 it ends the prefix.
  const auto count_keys = [&](bool slot_positions) {
    std::uint64_t count = 0;
    while (count < bound && context.key_cells[count].present) {
      const std::uint32_t key = plan.output_keys[count].value;
      const std::uint32_t slot = context.key_cells[count].slot;
      const bool follows = std::any_of(
          entry.key_operands.begin(), entry.key_operands.end(), [&](const MatchOperand& operand) {
            if (operand.tag != MatchOperandTag::Column) return false;
            const bool matches =
                (operand.column_kind == MatchColumnKind::OutputColumn && operand.column == key) ||
                (operand.column_kind == MatchColumnKind::SourceField && operand.column == slot);
            return matches && (!slot_positions || operand.key_position == slot);
          });
      if (!follows) break;
      ++count;
    }
    return capped_u32(count);
  };
  switch (entry.origin) {
    case IntermediateOrigin::GroupedAggregate:
      return flags.keys_aligned ? count_keys(false) : 0;
    case IntermediateOrigin::KeyedAggregate: {
      if (!flags.driver_aligned) return 0;
      // Positions are compared only when the aggregate reads region 0's driving source, since a
      // key cell's slot numbers the fields of that source.
      const bool reads_driver = entry.source_kind == IntermediateSource::Source &&
                                region0_driver_source(plan, entry.source_id);
      return count_keys(reads_driver);
    }
    case IntermediateOrigin::UnkeyedAggregate: {
      // An unkeyed aggregate has no key operands to match, so its prefix comes from the grouping
      // of the template scope, and only if region 0's driving source drives that template.
      if (flags.scope == nullptr || flags.scope->driver_kind != TemplateDriver::Source ||
          !region0_driver_source(plan, flags.scope->driver_source)) {
        return 0;
      }
      const auto* positions = std::get_if<std::vector<std::uint32_t>>(&flags.scope->grouping);
      return positions == nullptr ? 0 : key_prefix_of_slots(context, *positions);
    }
    default:
      return 0;
  }
}

std::uint8_t intermediate_reach(const ResolvedPlan& plan, std::uint32_t intermediate) {
  SummaryContext context(plan, output_key_cells(plan));
  const PlanIntermediate& entry = plan.intermediate(intermediate);
  std::vector<std::uint32_t> nodes;
  if (entry.donor_filter.has_value()) nodes.push_back(*entry.donor_filter);
  for (const MatchOperand& operand : entry.key_operands) {
    if (operand.tag == MatchOperandTag::Expression) nodes.push_back(operand.node);
  }
  // Binding roots are walked directly, because walk_tree would take no more than a handler level
  // from the region.
  if (entry.derivation_region.has_value()) {
    const U32Range bindings = plan.region_bindings(*entry.derivation_region);
    for (std::uint32_t id = bindings.first; id < bindings.end; ++id) {
      nodes.push_back(plan.binding(BindingId{id}).root_node);
    }
  }
  std::uint8_t reach = 0;
  for (const std::uint32_t node : nodes) {
    // Flags influence only the key prefix, so the default ones leave the reach exact. With no
    // nodes collected the answer is 0.
    reach = std::max(reach, summarize_node_tree(context, node, SummaryFlags{}).reach);
  }
  return reach;
}

}  // namespace quelt::resolved
