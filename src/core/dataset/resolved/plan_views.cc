/*
 * Derives views of a resolved plan without changing it: the nodes a step evaluates, the label a
 * step is reported under, and whether the root region can run in partitions. For partitioning,
 * step_partition_keys collects the record positions that single steps depend on, and
 * partition_keys either takes the leading output keys or intersects those lists. partition_check
 * combines this with the reach stored on each step and returns the first step, in plan order, that
 * stands in the way. The partition functions look at region 0 alone.
 */
#include "core/dataset/resolved/plan_views.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <span>
#include <vector>

#include "core/dataset/check_kind.h"
#include "core/dataset/resolved/node_summary.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/internal_error.h"
#include "core/overloaded.h"

namespace quelt::resolved {

namespace {

// The metadata coordinates of an ODM item's standard record identity.
constexpr std::array<std::uint32_t, 8> kStandardIdentity{0, 2, 3, 4, 5, 6, 7, 8};

// A null label gives an empty string.
std::string label_text(const SharedText& text) { return text == nullptr ? std::string() : *text; }

// True when the scope is driven by the first source of the root region. A root without sources
// drives nothing, and the emptiness test also keeps first from being read as a source id in that
// case.
bool driven_by_output_driver(const ResolvedPlan& plan, const ScopeKey& scope) {
  const RegionEntry& root = plan.region(0);
  return scope.driver_kind == TemplateDriver::Source && !root.sources.empty() &&
         scope.driver_source == root.sources.first;
}

// Tells whether the step works on rows driven by the root's first source. Stages other than rows,
// windows, filters and columns answer false; for them a read without a source is not tied to that
// driver.
bool step_is_driven(const ResolvedPlan& plan, const RowStage& stage) {
  if (const auto* row = std::get_if<row_stage::Row>(&stage)) {
    return driven_by_output_driver(plan, plan.binding(row->binding).scope);
  }
  if (const auto* window = std::get_if<row_stage::Window>(&stage)) {
    return driven_by_output_driver(plan, plan.binding(window->binding).scope);
  }
  if (const auto* filter = std::get_if<row_stage::Filter>(&stage)) {
    return driven_by_output_driver(plan, plan.row_template(filter->row_template).scope);
  }
  if (const auto* filter = std::get_if<row_stage::PostwindowFilter>(&stage)) {
    return driven_by_output_driver(plan, plan.row_template(filter->row_template).scope);
  }
  if (const auto* column = std::get_if<row_stage::Column>(&stage)) {
    const U32Range bindings = plan.column_bindings(column->column);
    for (std::uint32_t id = bindings.first; id < bindings.end; ++id) {
      // One driven binding is enough to make the whole column step driven.
      if (driven_by_output_driver(plan, plan.binding(BindingId{id}).scope)) return true;
    }
  }
  return false;
}

// The coordinates that identify an ODM item's record; none when the read
// is identified by the dataset's keys or by nothing.
std::optional<std::vector<std::uint32_t>> odm_identity(const ValueNode& node) {
  // Three ways out without an identity: the node has no bound node as its source, its pointer is
  // null, or its payload is not an ODM item with a read.
  const auto* bound = std::get_if<analysed::NodeRef>(&node.source);
  if (bound == nullptr || *bound == nullptr) return std::nullopt;
  const auto* item = std::get_if<analysed::node::OdmItem>(&(*bound)->payload);
  if (item == nullptr || item->read == nullptr) return std::nullopt;
  const analysed::OdmItemRead& read = *item->read;
  if (read.identity == analysed::OdmRecordIdentity::StandardIdentity) {
    return std::vector<std::uint32_t>(kStandardIdentity.begin(), kStandardIdentity.end());
  }
  if (read.identity == analysed::OdmRecordIdentity::Coordinates) {
    std::vector<std::uint32_t> positions;
    for (const std::uint64_t coordinate : read.coordinates) {
      // Clamped, because a plain cast would wrap: 4294967298 would turn into 2 and match a real
      // position, whereas the clamp gives 4294967295.
      positions.push_back(static_cast<std::uint32_t>(
          std::min<std::uint64_t>(coordinate, std::numeric_limits<std::uint32_t>::max())));
    }
    return positions;
  }
  if (read.identity == analysed::OdmRecordIdentity::None && read.template_scopes != nullptr) {
    // The standard positions every template's listed coordinates hold.
    std::vector<std::uint32_t> positions(kStandardIdentity.begin(), kStandardIdentity.end());
    for (const analysed::OdmTemplateScope& scope : *read.template_scopes) {
      // A scope without a list does not narrow the result; each list removes the positions it
      // lacks. Lists {0, 2, 3} and {2, 3, 9} leave {2, 3}.
      if (!scope.list) continue;
      std::erase_if(positions, [&](std::uint32_t position) {
        return std::find(scope.list->begin(), scope.list->end(), position) == scope.list->end();
      });
    }
    // May be empty, which is not the same as no identity: the caller still records an empty list,
    // and such a record leaves no position to partition by.
    return positions;
  }
  return std::nullopt;
}

// Walks the step's node trees and adds one record for each ODM read that belongs to the root's
// first source and has an identity. The walk runs in evaluation order, so records of the same step
// appear in a stable order.
void append_node_records(const ResolvedPlan& plan, const RowStage& stage, bool driven,
                         std::vector<StepKeyRecord>& records) {
  const RegionEntry& root = plan.region(0);
  std::vector<std::uint32_t> stack = stage_nodes(plan, stage);
  // The stack is popped from the back, so reversing it makes the first root the first one visited.
  // The operands below are pushed in reverse for the same reason.
  std::reverse(stack.begin(), stack.end());
  std::set<std::uint32_t> seen;
  while (!stack.empty()) {
    const std::uint32_t current = stack.back();
    stack.pop_back();
    // A node can be reached through several roots or parents; visiting it once keeps its record
    // from being added twice.
    if (!seen.insert(current).second) continue;
    const ValueNode& node = plan.node(current);
    const std::span<const NodeOperand> operands = plan.node_operands(current);
    for (auto operand = operands.rbegin(); operand != operands.rend(); ++operand) {
      stack.push_back(operand->node);
    }
    for (const PlanRead& read : plan.node_reads(current)) {
      if (read.kind != kWindowRead) continue;
      const WindowSlot& window = plan.window(read.first);
      // A window's filter hangs off the window and not off the operands, so the walk has to be led
      // to it here or the ODM reads inside it would be missed.
      if (window.filter.has_value()) stack.push_back(*window.filter);
    }
    if (node.kind != ValueNodeKind::OdmRead) continue;
    const PlanIntermediate& item = plan.intermediate(node.subject);
    const bool own_source = item.source_kind == IntermediateSource::Source &&
                            !root.sources.empty() && item.source_id == root.sources.first;
    // An item without a source counts only when the step itself is driven by the root's first
    // source, which is why the caller passes that in.
    const bool sourceless = item.source_kind == IntermediateSource::None && driven;
    if (!own_source && !sourceless) continue;
    std::optional<std::vector<std::uint32_t>> identity = odm_identity(node);
    if (identity.has_value()) records.push_back(StepKeyRecord{stage, std::move(*identity)});
  }
}

// True when each wanted position is listed. An empty wanted list is true for any record.
bool lists_all(std::span<const std::uint32_t> positions, std::span<const std::uint64_t> wanted) {
  return std::all_of(wanted.begin(), wanted.end(), [&](std::uint64_t position) {
    return std::find(positions.begin(), positions.end(), position) != positions.end();
  });
}

// Intersects kept with positions in place; the survivors stay in their order.
void keep_shared(std::vector<std::uint64_t>& kept, std::span<const std::uint32_t> positions) {
  std::erase_if(kept, [&](std::uint64_t position) {
    return std::find(positions.begin(), positions.end(), position) == positions.end();
  });
}

// Finds the first step whose record positions rule out the partitioning. With a key count the
// slots are given and every record must list them all; with a count of 0 any position common to
// all records will do.
std::optional<RowStage> conflicting_step(const ResolvedPlan& plan, std::uint64_t key_count) {
  const std::vector<StepKeyRecord> records = step_partition_keys(plan);
  if (key_count > 0) {
    const std::optional<std::vector<std::uint64_t>> keys = partition_keys(plan, key_count);
    if (!keys.has_value()) {
      // No usable keys matter only if some step depends on them: the first recorded step is named,
      // and without records there is no conflict.
      if (records.empty()) return std::nullopt;
      return records.front().stage;
    }
    for (const StepKeyRecord& record : records) {
      // With slots {2, 3}, a record of {2, 3, 4} passes and a record of {2, 4} is a conflict,
      // because 3 is missing.
      if (!lists_all(record.positions, *keys)) return record.stage;
    }
    return std::nullopt;
  }
  if (records.empty()) return std::nullopt;
  std::vector<std::uint64_t> kept(records.front().positions.begin(),
                                  records.front().positions.end());
  // The step named is the one that empties the running intersection. Records {0, 2}, {2, 3} and
  // {3} leave {0, 2}, then {2}, then nothing, so the third is returned. The first record is met
  // with itself, which catches a record that is empty from the start.
  for (const StepKeyRecord& record : records) {
    keep_shared(kept, record.positions);
    if (kept.empty()) return record.stage;
  }
  return std::nullopt;
}

// Selects intermediates over the primary input that declare verifications. One without a bound
// declaration does not qualify.
bool own_source_with_verifications(const PlanIntermediate& entry) {
  return entry.bound != nullptr && entry.bound->dataset_form == RelationSourceKind::PrimaryInput &&
         !entry.bound->verifications.empty();
}

// An intermediate over the completed output rows that declares
// verifications: each partition sees only its own rows, so the
// verification would judge a part of the dataset as if it were all of it.
bool self_rows_with_verifications(const PlanIntermediate& entry) {
  return entry.bound != nullptr && entry.bound->dataset_form == RelationSourceKind::SelfRows &&
         !entry.bound->verifications.empty();
}

// Returns the lowest id in region 0 that passes the test. The refusal and the label both search
// through this function with the same predicates, so the label names the intermediate that caused
// the refusal.
template <class Predicate>
std::optional<std::uint32_t> first_root_intermediate(const ResolvedPlan& plan, Predicate&& test) {
  const U32Range range = plan.region_intermediates(0);
  for (std::uint32_t id = range.first; id < range.end; ++id) {
    if (test(plan.intermediate(id))) return id;
  }
  return std::nullopt;
}

// Whether a tree under one of the nodes reads a field of an intermediate.
bool reads_intermediate_field(const ResolvedPlan& plan, std::span<const std::uint32_t> nodes) {
  std::vector<std::uint32_t> stack(nodes.begin(), nodes.end());
  std::set<std::uint32_t> seen;
  while (!stack.empty()) {
    const std::uint32_t node = stack.back();
    stack.pop_back();
    // Trees may share nodes; the set keeps each from being expanded more than once, and the first
    // field read ends the walk.
    if (!seen.insert(node).second) continue;
    for (const PlanRead& read : plan.node_reads(node)) {
      if (read.kind == kFieldRead) return true;
    }
    for (const NodeOperand& operand : plan.node_operands(node)) stack.push_back(operand.node);
  }
  return false;
}

// Decides from the kind of the stage and the level chosen by partition_check. A level of 2 refuses
// for any stage without a rule of its own below. Admit, PublishSelf and Order do not refuse, and
// VerifyIntermediates and Driver go by the plan's contents without looking at the level.
bool refuses_partitions(const ResolvedPlan& plan, const PlanStep& step, std::uint8_t level) {
  return std::visit(
      Overloaded{
          [](const row_stage::Admit&) { return false; },
          [](const row_stage::PublishSelf&) { return false; },
          [](const row_stage::Order&) { return false; },
          [&](const row_stage::VerifyIntermediates& verify) {
            // The flag selects which verifications the step runs, so only intermediates of that
            // form can make it refuse.
            if (verify.self_rows) {
              return first_root_intermediate(plan, self_rows_with_verifications).has_value();
            }
            // A pair is joined over every driver row in each partition, so
            // the first partition verifies all of its records.
            return first_root_intermediate(plan, own_source_with_verifications).has_value();
          },
          [&](const row_stage::Driver& driver_step) {
            // Tested before the driver kind, so a driver step that makes host calls refuses
            // whatever drives it.
            if (step.handler_level == HandlerLevel::HostCalls) return true;
            const ScopeKey& scope = plan.row_template(driver_step.row_template).scope;
            if (scope.driver_kind != TemplateDriver::Intermediate) return false;
            const PlanIntermediate& driver = plan.intermediate(scope.driver_intermediate);
            // A driving intermediate refuses either through its own reach or because it reads the
            // primary input. The null test guards the second case alone, so an intermediate
            // without a bound declaration is still judged by its reach.
            return intermediate_reach(plan, scope.driver_intermediate) == 2 ||
                   (driver.bound != nullptr &&
                    driver.bound->dataset_form == RelationSourceKind::PrimaryInput);
          },
          [&](const row_stage::Checks& checks) {
            // A lookup read by a dataset check is matched through the
            // source record of each output row, which the merged
            // partitions number by partition.
            if (reads_intermediate_field(plan, plan.check(checks.check).predicate_nodes)) {
              return true;
            }
            // Comes after the field read test on purpose: a lookup read refuses at every level.
            if (level != 2) return false;
            const PlanCheckKind kind = plan.check(checks.check).kind;
            // These three kinds do not refuse even at level 2, unless their predicates read an
            // intermediate's field.
            return kind != PlanCheckKind::DeferredDiagnostic &&
                   kind != PlanCheckKind::DeferredRefusal && kind != PlanCheckKind::ReadOnly;
          },
          [&](const auto&) { return level == 2; },
      },
      step.stage);
}

}  // namespace

// Returns the root nodes a step evaluates; callers walk on to operands themselves. Stages that
// evaluate no nodes give an empty list. The replay of the plan, the partition records and the
// filter labels all start from this one list.
std::vector<std::uint32_t> stage_nodes(const ResolvedPlan& plan, const RowStage& stage) {
  using Nodes = std::vector<std::uint32_t>;
  const auto filter_nodes = [&](TemplateId id) -> Nodes {
    const TemplateEntry& entry = plan.row_template(id);
    // filter_node is used only when the phase says that there is a filter, so this test has to
    // come first.
    if (entry.filter_phase == kNoFilter) return {};
    return {entry.filter_node};
  };
  return std::visit(
      Overloaded{
          [&](const row_stage::Row& row) -> Nodes { return {plan.binding(row.binding).root_node}; },
          [&](const row_stage::Window& window) -> Nodes {
            return {plan.binding(window.binding).root_node};
          },
          [&](const row_stage::Filter& filter) { return filter_nodes(filter.row_template); },
          [&](const row_stage::PostwindowFilter& filter) {
            return filter_nodes(filter.row_template);
          },
          [&](const row_stage::Column& column) {
            Nodes nodes;
            const U32Range bindings = plan.column_bindings(column.column);
            for (std::uint32_t id = bindings.first; id < bindings.end; ++id) {
              const std::uint32_t root = plan.binding(BindingId{id}).root_node;
              // Bindings of one column may share a root node. Each root is listed once, at its
              // first appearance: roots 8, 9 and 8 give {8, 9}.
              if (std::find(nodes.begin(), nodes.end(), root) == nodes.end()) nodes.push_back(root);
            }
            return nodes;
          },
          [&](const row_stage::Checks& checks) { return plan.check(checks.check).predicate_nodes; },
          [](const auto&) { return Nodes{}; },
      },
      stage);
}

// Lists, in step order, the positions each root step depends on. A step can add several records or
// none, and the record of a key grain or driver stands before those of the step's nodes.
std::vector<StepKeyRecord> step_partition_keys(const ResolvedPlan& plan) {
  std::vector<StepKeyRecord> records;
  const RegionEntry& root = plan.region(0);
  std::vector<KeyCell> cells;
  for (const PlanStep& step : plan.region_steps(0)) {
    const RowStage& stage = step.stage;
    const bool driven = !root.sources.empty() && step_is_driven(plan, stage);
    if (std::holds_alternative<row_stage::KeyGrain>(stage)) {
      // The key cells are computed at the first KeyGrain step and kept for later ones.
      if (cells.empty()) cells = output_key_cells(plan);
      StepKeyRecord record{stage, {}};
      for (const KeyCell& cell : cells) {
        // A key without a present cell is left out here, while partition_keys with a key count
        // gives up on it.
        if (cell.present) record.positions.push_back(cell.slot);
      }
      records.push_back(std::move(record));
    } else if (const auto* driver = std::get_if<row_stage::Driver>(&stage)) {
      const ScopeKey& scope = plan.row_template(driver->row_template).scope;
      const auto* positions = std::get_if<std::vector<std::uint32_t>>(&scope.grouping);
      // A driver step adds a record only if its template groups by positions and is driven by the
      // root's first source. Positions of another driver would refer to different records and
      // cannot be compared.
      if (positions != nullptr && driven_by_output_driver(plan, scope)) {
        records.push_back(StepKeyRecord{stage, *positions});
      }
    }
    append_node_records(plan, stage, driven, records);
  }
  return records;
}

// An empty list and no value mean different things: an empty list says that no step restricts the
// partitioning, no value says that no usable key exists.
std::optional<std::vector<std::uint64_t>> partition_keys(const ResolvedPlan& plan,
                                                         std::uint64_t key_count) {
  if (key_count > 0) {
    const std::vector<KeyCell> cells = output_key_cells(plan);
    // A count above the number of keys is cut down to it. With slots 4, 7 and 9, a count of 2
    // gives {4, 7} and a count of 5 gives all three; with no keys at all there is no value.
    const std::uint64_t taken = std::min<std::uint64_t>(key_count, cells.size());
    if (taken == 0) return std::nullopt;
    std::vector<std::uint64_t> slots;
    for (std::uint64_t index = 0; index < taken; ++index) {
      // One absent cell among the leading keys spoils the whole prefix; skipping it would
      // partition by fewer keys than were asked for.
      if (!cells[index].present) return std::nullopt;
      slots.push_back(cells[index].slot);
    }
    return slots;
  }
  const std::vector<StepKeyRecord> records = step_partition_keys(plan);
  if (records.empty()) return std::vector<std::uint64_t>{};
  std::vector<std::uint64_t> kept(records.front().positions.begin(),
                                  records.front().positions.end());
  // Keeps the positions common to all records, in the order of the first one. Records {2, 3, 4}
  // and {4, 2} give {2, 4}.
  for (const StepKeyRecord& record : records) keep_shared(kept, record.positions);
  if (kept.empty()) return std::nullopt;
  return kept;
}

// Returns no value when every root step allows the partitioning. Since the steps are gone through
// in plan order, a step that refuses by its reach is returned ahead of a key conflict at a later
// step.
std::optional<RowStage> partition_check(const ResolvedPlan& plan, std::uint64_t key_count) {
  const std::optional<RowStage> conflict = conflicting_step(plan, key_count);
  // Stages are compared in packed form through same_step, so the conflict is packed once before
  // the loop.
  const std::optional<std::uint64_t> conflict_word =
      conflict.has_value() ? std::optional<std::uint64_t>(pack_row_stage(*conflict)) : std::nullopt;
  for (const PlanStep& step : plan.region_steps(0)) {
    if (conflict_word.has_value() && same_step(pack_row_stage(step.stage), *conflict_word)) {
      return step.stage;
    }
    std::uint8_t level = step.reach;
    // The partition reach applies when the step's key prefix covers the requested count. With a
    // count of 2, a prefix of 3 uses partition_reach, while a prefix of 1 stays with the plain
    // reach. A count of 0 uses the plain reach throughout.
    if (key_count > 0 && step.key_prefix >= key_count) level = step.partition_reach;
    if (refuses_partitions(plan, step, level)) return step.stage;
  }
  return std::nullopt;
}

// Names the declaration a step comes from. The result is empty for stages without a rule below and
// where the plan holds no name.
std::string stage_label(const ResolvedPlan& plan, const RowStage& stage) {
  const auto filter_label = [&]() -> std::string {
    const std::vector<std::uint32_t> nodes = stage_nodes(plan, stage);
    // A filter step whose template has no filter gives no nodes, and front() below needs at least
    // one.
    if (nodes.empty()) return {};
    return std::string(plan.node(nodes.front()).label);
  };
  return std::visit(
      Overloaded{
          [&](const row_stage::VerifyIntermediates& verify) {
            std::optional<std::uint32_t> named;
            // The same choice as in refuses_partitions; searching with the other predicate could
            // name an intermediate that has nothing to do with the step.
            if (verify.self_rows) {
              named = first_root_intermediate(plan, self_rows_with_verifications);
            } else {
              named = first_root_intermediate(plan, own_source_with_verifications);
            }
            return named.has_value() ? label_text(plan.intermediate(*named).name) : std::string();
          },
          [](const row_stage::KeyGrain&) -> std::string { return "keys"; },
          [&](const row_stage::Driver& driver) -> std::string {
            const TemplateEntry& entry = plan.row_template(driver.row_template);
            // An intermediate that drives the template lends its own name, even if the template
            // has one too.
            if (entry.scope.driver_kind == TemplateDriver::Intermediate) {
              return label_text(plan.intermediate(entry.scope.driver_intermediate).name);
            }
            // A named template's driver is its declaration, or its grouping
            // where it groups.
            if (entry.name == nullptr) return {};
            const bool grouped =
                std::holds_alternative<std::vector<std::uint32_t>>(entry.scope.grouping);
            // A template named A gives "rows.A", or "rows.A.group_by" when its grouping holds a
            // list of positions.
            return "rows." + *entry.name + (grouped ? ".group_by" : "");
          },
          [&](const row_stage::Row& row) { return label_text(plan.binding(row.binding).column_name); },
          [&](const row_stage::Window& window) {
            return label_text(plan.binding(window.binding).column_name);
          },
          [&](const row_stage::Filter&) { return filter_label(); },
          [&](const row_stage::PostwindowFilter&) { return filter_label(); },
          [&](const row_stage::Column& column) -> std::string {
            const U32Range bindings = plan.column_bindings(column.column);
            if (bindings.empty()) return {};
            // The bindings come from one column's range, so the first of them is taken to supply
            // the column name.
            return label_text(plan.binding(BindingId{bindings.first}).column_name);
          },
          [&](const row_stage::Checks& checks) { return label_text(plan.check(checks.check).name); },
          [](const auto&) { return std::string(); },
      },
      stage);
}

}  // namespace quelt::resolved
