/*
 * Turns an analysed declaration into a finished plan by deciding the order in which its rows,
 * columns and checks are worked out. The regions are built first; then each region gets one
 * contiguous block of steps, and the root's block is searched to record where each check is
 * evaluated. Handlers are then renumbered in a fixed walk order, and function invocations that the
 * walk from the root does not reach are dropped. Last, each step is annotated with what it
 * reaches. All passes share and change the one plan, and the later ones rely on the step ranges
 * laid out at the start.
 */
#include "core/dataset/resolved/stage_schedule.h"

#include <algorithm>
#include <limits>
#include <set>
#include <vector>

#include "core/dataset/check_kind.h"
#include "core/dataset/resolved/handler_registration.h"
#include "core/dataset/resolved/node_summary.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/plan_views.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/result.h"

namespace quelt::resolved {

namespace {

// The largest value on purpose: std::max carries it through, so whatever waits for a column that
// never completes is itself never ready.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

ResolutionError capacity() { return ResolutionError{resolution_error::Capacity{}}; }

bool is_key_grain(const TemplateEntry& entry) {
  return std::holds_alternative<KeyGrainGrouping>(entry.scope.grouping);
}

// A nested region gets no admission, filter, publish, check or order steps. A scheduled binding
// becomes a Row step here even when its stage is Window, unlike in the root.
std::vector<RowStage> nested_region_stages(const ResolvedPlan& plan, std::uint32_t index) {
  std::vector<RowStage> stages;
  const U32Range templates = plan.region_templates(index);
  for (std::uint32_t id = templates.first; id < templates.end; ++id) {
    stages.push_back(row_stage::Driver{TemplateId{id}});
    const U32Range bindings = plan.template_row_bindings(TemplateId{id});
    for (std::uint32_t binding = bindings.first; binding < bindings.end; ++binding) {
      if (scheduled_row_binding(plan, BindingId{binding})) {
        stages.push_back(row_stage::Row{BindingId{binding}});
      }
    }
  }
  for (const ColumnId column : plan.region_derived_columns(index)) {
    stages.push_back(row_stage::Column{column});
  }
  return stages;
}

// Each column's completion position among the root's stages: 0 when every
// template completes it in the row phase, else its first place (from 1) in
// the derived-column list, else never.
std::vector<std::uint64_t> root_completion_positions(const ResolvedPlan& plan) {
  const RegionEntry& root = plan.region(0);
  std::vector<std::uint64_t> positions(root.columns.size(), kNever);
  for (std::uint32_t column = root.columns.first; column < root.columns.end; ++column) {
    // One template without a cell for the column, or with a cell bound at the Column stage, is
    // enough to deny position 0. Window bindings count as row phase. With no templates at all the
    // flag stays true and the column gets 0.
    bool row_phase = true;
    for (std::uint32_t id = root.templates.first; id < root.templates.end && row_phase; ++id) {
      const std::optional<BindingId> cell = plan.cell_binding(TemplateId{id}, ColumnId{column});
      row_phase = cell.has_value() && plan.binding(*cell).stage != BindingStage::Column;
    }
    if (row_phase) positions[column - root.columns.first] = 0;
  }
  const std::span<const ColumnId> derived = plan.region_derived_columns(0);
  for (std::uint64_t place = 1; place <= derived.size(); ++place) {
    const ColumnId column = derived[place - 1];
    QUELT_CHECK(column.value >= root.columns.first && column.value < root.columns.end,
                "a derived column lies in its region's columns");
    std::uint64_t& position = positions[column.value - root.columns.first];
    // Only a column still unplaced takes the place, so a row-phase column keeps 0 and a repeated
    // column keeps its first place: for the list c, d, c the column c stays at 1, not 3.
    if (position == kNever) position = place;
  }
  return positions;
}

// The column verifications in buckets by the place after which they are
// evaluated: bucket 0 before the first derived column, bucket p after the
// column at place p. A check waits for every column it reads and never goes
// before the checks of a lower column or before the last key column.
std::vector<std::vector<CheckId>> place_column_checks(const ResolvedPlan& plan) {
  const RegionEntry& root = plan.region(0);
  const std::vector<std::uint64_t> completion = root_completion_positions(plan);
  const auto completion_of = [&](std::uint32_t column) {
    // A column outside the root's block has no completion position here, so a check that reads one
    // is treated as never ready.
    if (column < root.columns.first || column >= root.columns.end) return kNever;
    return completion[column - root.columns.first];
  };
  // One bucket more than there are derived columns, because places count from 1 and bucket 0 holds
  // the checks that need none of them.
  std::vector<std::vector<CheckId>> buckets(plan.region_derived_columns(0).size() + 1);
  std::uint64_t floor = 0;
  // The last key column to complete sets the starting floor. If a key never completes, the floor
  // is kNever from the start and no column check is placed.
  for (const ColumnId key : plan.output_keys) floor = std::max(floor, completion_of(key.value));
  for (std::uint32_t column = root.columns.first; column < root.columns.end; ++column) {
    std::vector<CheckId> attached;
    std::uint64_t position = completion_of(column);
    for (std::uint32_t id = 0; id < plan.checks.size(); ++id) {
      const CheckEntry& check = plan.checks[id];
      if (check.origin != CheckOrigin::Column || check.origin_id != column) continue;
      attached.push_back(CheckId{id});
      for (const PlanRead& read : plan.check_reads(CheckId{id})) {
        // Only column reads delay a check; value, field and window reads leave the position alone.
        // All checks of one column share the latest position found, so they stay together in id
        // order.
        if (read.kind == kColumnRead) position = std::max(position, completion_of(read.first));
      }
    }
    if (attached.empty()) continue;
    // The floor only rises, which keeps checks in column order. If the first column's check must
    // wait for place 2 and the second column is complete at 0, both checks land in bucket 2.
    floor = std::max(floor, position);
    // The floor cannot fall again, so the remaining columns could not be placed either. Leaving
    // here also keeps kNever from being used as a bucket index. The checks passed over get no
    // step, and their evaluation step becomes -1.
    if (floor == kNever) break;
    buckets[floor].insert(buckets[floor].end(), attached.begin(), attached.end());
  }
  return buckets;
}

// Lays out the root's stages in running order: admission, the rows of the templates, the derived
// columns with their checks in between, the output keys, the dataset checks and the final order.
std::vector<RowStage> root_region_stages(const ResolvedPlan& plan) {
  std::vector<RowStage> stages{row_stage::Admit{}, row_stage::VerifyIntermediates{false}};
  const U32Range templates = plan.region_templates(0);
  const auto scheduled = [&](std::uint32_t binding) {
    return scheduled_row_binding(plan, BindingId{binding});
  };
  // The first template alone selects the key-grain form, and in that form only its filter and
  // bindings are laid out. There is no Driver, Window or PublishSelf step, and Window bindings are
  // emitted as Row steps.
  if (!templates.empty() && is_key_grain(plan.row_template(TemplateId{templates.first}))) {
    const TemplateId id{templates.first};
    // On the key grain the filter precedes the bindings, whichever phase it names, as long as
    // there is one.
    if (plan.row_template(id).filter_phase != kNoFilter) stages.push_back(row_stage::Filter{id});
    const U32Range bindings = plan.template_row_bindings(id);
    for (std::uint32_t binding = bindings.first; binding < bindings.end; ++binding) {
      if (scheduled(binding)) stages.push_back(row_stage::Row{BindingId{binding}});
    }
    stages.push_back(row_stage::KeyGrain{});
  } else {
    for (std::uint32_t value = templates.first; value < templates.end; ++value) {
      const TemplateId id{value};
      const TemplateEntry& entry = plan.row_template(id);
      const U32Range bindings = entry.row_bindings;
      stages.push_back(row_stage::Driver{id});
      // The bindings are walked twice so that the ordinary filter falls between the Row and the
      // Window ones. In a single pass a window could be scheduled ahead of the filter that thins
      // its rows.
      for (std::uint32_t binding = bindings.first; binding < bindings.end; ++binding) {
        if (plan.binding(BindingId{binding}).stage == BindingStage::Row && scheduled(binding)) {
          stages.push_back(row_stage::Row{BindingId{binding}});
        }
      }
      if (entry.filter_phase == kOrdinaryFilter) stages.push_back(row_stage::Filter{id});
      for (std::uint32_t binding = bindings.first; binding < bindings.end; ++binding) {
        if (plan.binding(BindingId{binding}).stage == BindingStage::Window && scheduled(binding)) {
          stages.push_back(row_stage::Window{BindingId{binding}});
        }
      }
      if (entry.filter_phase == kPostWindowFilter) {
        stages.push_back(row_stage::PostwindowFilter{id});
      }
      stages.push_back(row_stage::PublishSelf{id});
      // The check of intermediates over the output's own rows follows each template's publication,
      // so with several templates this step occurs several times.
      stages.push_back(row_stage::VerifyIntermediates{true});
    }
  }
  const std::vector<std::vector<CheckId>> buckets = place_column_checks(plan);
  // These checks wait for row-phase columns only, so they can run before the first derived column.
  for (const CheckId check : buckets.front()) stages.push_back(row_stage::Checks{check});
  const std::span<const ColumnId> derived = plan.region_derived_columns(0);
  for (std::size_t place = 1; place <= derived.size(); ++place) {
    stages.push_back(row_stage::Column{derived[place - 1]});
    // Bucket p follows the column at place p directly, since that column is the last one its
    // checks wait for.
    for (const CheckId check : buckets[place]) stages.push_back(row_stage::Checks{check});
  }
  stages.push_back(row_stage::UnobservedFilterTypes{});
  stages.push_back(row_stage::OutputKeys{});
  // Dataset checks come after the output keys and before the final ordering, in id order.
  for (std::uint32_t id = 0; id < plan.checks.size(); ++id) {
    if (plan.checks[id].origin == CheckOrigin::Dataset) {
      stages.push_back(row_stage::Checks{CheckId{id}});
    }
  }
  stages.push_back(row_stage::Order{});
  return stages;
}

// Appends the steps region by region, so each region's range is contiguous and the root's comes
// first.
std::expected<void, ResolutionError> lay_out_steps(ResolvedPlan& plan) {
  for (std::uint32_t index = 0; index < plan.regions.size(); ++index) {
    const std::vector<RowStage> stages =
        index == 0 ? root_region_stages(plan) : nested_region_stages(plan, index);
    const std::uint64_t first = plan.steps.size();
    const std::uint64_t end = first + stages.size();
    // Tested before anything is appended, because the ends of a range are 32-bit and the casts
    // below would otherwise cut them short.
    if (end > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(capacity());
    append_plan_steps(plan, stages);
    plan.regions[index].steps =
        U32Range{static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)};
  }
  return {};
}

// Records for each check the absolute index in the plan's step table, not an offset within the
// root. Only root steps are searched.
std::expected<void, ResolutionError> assign_evaluation_steps(ResolvedPlan& plan) {
  const U32Range range = plan.region(0).steps;
  std::optional<std::uint64_t> output_keys;
  std::optional<std::uint64_t> verify_sources;
  std::optional<std::uint64_t> verify_self;
  std::vector<std::optional<std::uint64_t>> check_steps(plan.checks.size());
  for (std::uint64_t index = range.first; index < range.end; ++index) {
    const RowStage& stage = plan.steps[index].stage;
    if (std::holds_alternative<row_stage::OutputKeys>(stage)) {
      if (!output_keys) output_keys = index;
    } else if (const auto* verify = std::get_if<row_stage::VerifyIntermediates>(&stage)) {
      std::optional<std::uint64_t>& slot = verify->self_rows ? verify_self : verify_sources;
      // Only the first step of each kind is kept. With two templates the self-rows verification
      // occurs twice, and the checks are given the earlier index.
      if (!slot) slot = index;
    } else if (const auto* checks = std::get_if<row_stage::Checks>(&stage)) {
      QUELT_CHECK_LT(checks->check.value, check_steps.size(),
                     "a scheduled check within the checks");
      check_steps[checks->check.value] = index;
    }
  }
  for (std::uint32_t id = 0; id < plan.checks.size(); ++id) {
    CheckEntry& check = plan.checks[id];
    std::optional<std::uint64_t> step;
    switch (check.origin) {
      case CheckOrigin::Column:
      case CheckOrigin::Dataset:
        step = check_steps[id];
        break;
      case CheckOrigin::OutputKeys:
        step = output_keys;
        break;
      case CheckOrigin::Intermediate:
        // An intermediate over output rows can only be verified once rows have been published;
        // others are verified right after admission. A key-grain root has no self-rows step, so
        // such a check ends up without a step.
        step = plan.intermediate(check.origin_id).source_kind == IntermediateSource::OutputRows
                   ? verify_self
                   : verify_sources;
        break;
    }
    // Steps are counted in unsigned 32 bits but stored here in a signed field where -1 means no
    // step, so the limit is half of the one used for the layout.
    if (step.has_value() && *step > std::uint64_t{std::numeric_limits<std::int32_t>::max()}) {
      return std::unexpected(capacity());
    }
    check.evaluation_step = step.has_value() ? static_cast<std::int32_t>(*step) : -1;
  }
  return {};
}

// Leaves out the records made for joins, aggregates and ODM reads, and keeps the rest in id order.
std::vector<std::uint32_t> declared_intermediates(const ResolvedPlan& plan, std::uint32_t region) {
  std::vector<std::uint32_t> ids;
  const U32Range range = plan.region_intermediates(region);
  for (std::uint32_t id = range.first; id < range.end; ++id) {
    if (plan.intermediate(id).origin == IntermediateOrigin::Declared) ids.push_back(id);
  }
  return ids;
}

// Key terms come first and the nearest term last. Terms of other tags carry no expression node to
// visit, so their node field is not read.
std::vector<std::uint32_t> expression_operand_nodes(const PlanIntermediate& entry) {
  std::vector<std::uint32_t> nodes;
  for (const MatchOperand& operand : entry.key_operands) {
    if (operand.tag == MatchOperandTag::Expression) nodes.push_back(operand.node);
  }
  if (entry.nearest.tag == MatchOperandTag::Expression) nodes.push_back(entry.nearest.node);
  return nodes;
}

void register_derived_columns(HandlerRegistration& registration, const ResolvedPlan& plan,
                              std::uint32_t region) {
  for (const ColumnId column : plan.region_derived_columns(region)) {
    for (const std::uint32_t node : stage_nodes(plan, row_stage::Column{column})) {
      register_node(registration, node);
    }
  }
}

// Handlers are numbered from the order in which ids and nodes are registered, so moving one of
// these loops can change the numbers. All row bindings take part, including those that get no
// step.
void order_handlers(ResolvedPlan& plan) {
  HandlerRegistration registration(plan);
  register_ids(registration, plan.region_handler_ids(0));
  const U32Range templates = plan.region_templates(0);
  for (std::uint32_t id = templates.first; id < templates.end; ++id) {
    const U32Range bindings = plan.template_row_bindings(TemplateId{id});
    for (std::uint32_t binding = bindings.first; binding < bindings.end; ++binding) {
      register_node(registration, plan.binding(BindingId{binding}).root_node);
    }
  }
  register_derived_columns(registration, plan, 0);
  const std::vector<std::uint32_t> declared = declared_intermediates(plan, 0);
  // All of the root's operand expressions are registered before the first derivation region is
  // entered, which is why the declared intermediates are walked twice.
  for (const std::uint32_t id : declared) {
    for (const std::uint32_t node : expression_operand_nodes(plan.intermediate(id))) {
      register_node(registration, node);
    }
  }
  // One level of derivation regions: their own regions and templates are
  // reached through the values they publish, not registered here.
  for (const std::uint32_t id : declared) {
    const std::optional<std::uint32_t> derivation = plan.intermediate(id).derivation_region;
    if (!derivation.has_value()) continue;
    register_ids(registration, plan.region_handler_ids(*derivation));
    register_derived_columns(registration, plan, *derivation);
    for (const std::uint32_t inner : declared_intermediates(plan, *derivation)) {
      for (const std::uint32_t node : expression_operand_nodes(plan.intermediate(inner))) {
        register_node(registration, node);
      }
    }
  }
  const std::vector<std::uint64_t> order = registration_order(registration);
  renumber_handlers(plan, order);
}

// Walks from the root through the derivation regions of declared intermediates, to any depth, and
// collects the function calls of what is scheduled there.
void keep_reachable_invocations(ResolvedPlan& plan) {
  std::vector<std::uint32_t> collected;
  std::set<std::uint32_t> visited;
  std::vector<std::uint32_t> stack{0};
  while (!stack.empty()) {
    const std::uint32_t region = stack.back();
    stack.pop_back();
    // A region reached through two intermediates is handled once, which also ends the walk if
    // regions refer to each other in a circle.
    if (!visited.insert(region).second) continue;
    const U32Range templates = plan.region_templates(region);
    for (std::uint32_t id = templates.first; id < templates.end; ++id) {
      const U32Range bindings = plan.template_row_bindings(TemplateId{id});
      for (std::uint32_t binding = bindings.first; binding < bindings.end; ++binding) {
        // A binding whose column is completed later for all its templates does not run, so its
        // calls must not keep an invocation alive.
        if (!scheduled_row_binding(plan, BindingId{binding})) continue;
        collect_function_calls(plan, plan.binding(BindingId{binding}).root_node, collected);
      }
    }
    for (const ColumnId column : plan.region_derived_columns(region)) {
      for (const std::uint32_t node : stage_nodes(plan, row_stage::Column{column})) {
        collect_function_calls(plan, node, collected);
      }
    }
    for (const std::uint32_t id : declared_intermediates(plan, region)) {
      const std::optional<std::uint32_t> derivation = plan.intermediate(id).derivation_region;
      if (derivation.has_value()) stack.push_back(*derivation);
    }
  }
  std::vector<FunctionInvocation> kept;
  // The kept invocations follow the order of collection, not their former order. A collected node
  // without an invocation is passed over.
  for (const std::uint32_t node : collected) {
    const auto found =
        std::find_if(plan.invocations.begin(), plan.invocations.end(),
                     [&](const FunctionInvocation& invocation) { return invocation.node == node; });
    if (found != plan.invocations.end()) kept.push_back(*found);
  }
  plan.invocations = std::move(kept);
}

// The template a root step names, for the observation rule.
std::optional<std::uint32_t> named_template(const ResolvedPlan& plan, const RowStage& stage) {
  if (const auto* step = std::get_if<row_stage::Driver>(&stage)) return step->row_template.value;
  if (const auto* step = std::get_if<row_stage::Filter>(&stage)) return step->row_template.value;
  if (const auto* step = std::get_if<row_stage::PostwindowFilter>(&stage)) {
    return step->row_template.value;
  }
  if (const auto* step = std::get_if<row_stage::PublishSelf>(&stage)) {
    return step->row_template.value;
  }
  std::optional<BindingId> binding;
  if (const auto* step = std::get_if<row_stage::Row>(&stage)) binding = step->binding;
  if (const auto* step = std::get_if<row_stage::Window>(&stage)) binding = step->binding;
  if (!binding.has_value()) return std::nullopt;
  const std::vector<TemplateId>& served = plan.binding(*binding).templates;
  // A binding shared by several templates is named by its first one: one that serves templates 3
  // and 5 counts as 3. A binding without templates names none.
  if (served.empty()) return std::nullopt;
  return served.front().value;
}

// A root step is observed when it names another template than the last naming step, when it
// directly follows the output keys, or when its kind demands it. Steps of nested regions keep the
// default false.
void mark_observed_steps(ResolvedPlan& plan) {
  const U32Range range = plan.region(0).steps;
  std::optional<std::uint32_t> previous_named;
  for (std::uint32_t index = range.first; index < range.end; ++index) {
    PlanStep& step = plan.steps[index];
    const RowStage& stage = step.stage;
    bool observed = false;
    if (const std::optional<std::uint32_t> named = named_template(plan, stage)) {
      // Steps that name no template leave the remembered one in place. For steps naming 1, none,
      // 1, 2 the rule marks the first and the last.
      observed = !previous_named.has_value() || *previous_named != *named;
      previous_named = named;
    }
    // The bound keeps the look back inside the root's own steps.
    if (index > range.first &&
        std::holds_alternative<row_stage::OutputKeys>(plan.steps[index - 1].stage)) {
      observed = true;
    }
    const bool always_observed = std::visit(
        Overloaded{
            [](const row_stage::Admit&) { return true; },
            [](const row_stage::VerifyIntermediates&) { return true; },
            [](const row_stage::KeyGrain&) { return true; },
            [](const row_stage::Driver&) { return true; },
            [](const row_stage::Column&) { return true; },
            [](const row_stage::OutputKeys&) { return true; },
            [&](const row_stage::Checks& checks) {
              return plan.check(checks.check).origin == CheckOrigin::Dataset;
            },
            [](const auto&) { return false; },
        },
        stage);
    step.observed = observed || always_observed;
  }
}

// The starting value for a step's reach and partition reach. Nodes are merged in by maximum, so
// they can raise this level but not lower it.
std::uint8_t base_level(const ResolvedPlan& plan, std::uint32_t region, const RowStage& stage) {
  using Level = std::uint8_t;
  return std::visit(
      Overloaded{
          [](const row_stage::Admit&) -> Level { return 2; },
          [](const row_stage::VerifyIntermediates&) -> Level { return 2; },
          [](const row_stage::Order&) -> Level { return 2; },
          [](const row_stage::KeyGrain&) -> Level { return 1; },
          [](const row_stage::Driver&) -> Level { return 1; },
          [](const row_stage::OutputKeys&) -> Level { return 1; },
          [&](const row_stage::PublishSelf&) -> Level {
            const U32Range range = plan.region_intermediates(region);
            for (std::uint32_t id = range.first; id < range.end; ++id) {
              // Publishing matters beyond its own template only if an intermediate of the region
              // reads the output rows; one such intermediate lifts the step from 0 to 2.
              if (plan.intermediate(id).source_kind == IntermediateSource::OutputRows) return 2;
            }
            return 0;
          },
          [&](const row_stage::Checks& checks) -> Level {
            return whole_dataset_check(plan.check(checks.check).kind) ? 2 : 1;
          },
          [](const auto&) -> Level { return 0; },
      },
      stage);
}

// True for a binding with no templates, as all_of is over an empty list.
bool served_by_output_driver(const ResolvedPlan& plan, const BindingEntry& binding) {
  return std::all_of(binding.templates.begin(), binding.templates.end(),
                     [&](TemplateId id) { return plan.drives_from_output_driver(id); });
}

void annotate_steps(ResolvedPlan& plan) {
  mark_observed_steps(plan);
  SummaryContext context(plan, output_key_cells(plan));
  const U32Range root_templates = plan.region_templates(0);
  // Holds only if all root templates run from the output driver. Column steps use it for their
  // keys, even where their own bindings serve fewer templates.
  bool root_aligned = true;
  for (std::uint32_t id = root_templates.first; id < root_templates.end; ++id) {
    root_aligned = root_aligned && plan.drives_from_output_driver(TemplateId{id});
  }
  for (std::uint32_t region = 0; region < plan.regions.size(); ++region) {
    const U32Range range = plan.region(region).steps;
    for (std::uint32_t index = range.first; index < range.end; ++index) {
      const RowStage stage = plan.steps[index].stage;
      const std::uint8_t base = base_level(plan, region, stage);
      NodeSummary summary{kNoKeyPrefix, base, base, HandlerLevel::None};
      SummaryFlags flags;
      std::optional<BindingId> binding;
      if (const auto* step = std::get_if<row_stage::Row>(&stage)) binding = step->binding;
      if (const auto* step = std::get_if<row_stage::Window>(&stage)) binding = step->binding;
      if (binding.has_value()) {
        const BindingEntry& entry = plan.binding(*binding);
        summary.handler_level =
            entry.handler.has_value() ? HandlerLevel::Handlers : HandlerLevel::None;
        flags.scope = &entry.scope;
        flags.driver_aligned = flags.keys_aligned = served_by_output_driver(plan, entry);
      } else if (const auto* step = std::get_if<row_stage::Column>(&stage)) {
        const U32Range bindings = plan.column_bindings(step->column);
        // Several bindings may complete one column, so a single handler among them raises the
        // level, while alignment needs all of them. The scope stays unset, since there is no
        // single one to give.
        flags.driver_aligned = true;
        for (std::uint32_t id = bindings.first; id < bindings.end; ++id) {
          const BindingEntry& entry = plan.binding(BindingId{id});
          if (entry.handler.has_value()) summary.handler_level = HandlerLevel::Handlers;
          flags.driver_aligned = flags.driver_aligned && served_by_output_driver(plan, entry);
        }
        flags.keys_aligned = root_aligned;
      } else if (const auto* step = std::get_if<row_stage::Driver>(&stage)) {
        const ScopeKey& scope = plan.row_template(step->row_template).scope;
        if (scope.driver_kind == TemplateDriver::Intermediate) {
          const std::optional<std::uint32_t> derivation =
              plan.intermediate(scope.driver_intermediate).derivation_region;
          if (derivation.has_value()) {
            // A driver that reads a derived intermediate takes over the handler level of the
            // region that derives it.
            summary.handler_level = region_handler_level(context, *derivation);
          }
        }
      }
      for (const std::uint32_t node : stage_nodes(plan, stage)) {
        const NodeSummary tree = summarize_node_tree(context, node, flags);
        // The smallest key prefix wins and the other figures take the largest. From base 0, nodes
        // with prefixes 2 and 1 and reaches 0 and 1 give prefix 1 and reach 1.
        summary.key_prefix = std::min(summary.key_prefix, tree.key_prefix);
        summary.reach = std::max(summary.reach, tree.reach);
        summary.partition_reach = std::max(summary.partition_reach, tree.partition_reach);
        summary.handler_level = std::max(summary.handler_level, tree.handler_level);
      }
      PlanStep& step = plan.steps[index];
      step.key_prefix = summary.key_prefix;
      step.reach = summary.reach;
      step.partition_reach = summary.partition_reach;
      step.handler_level = summary.handler_level;
    }
  }
}

}  // namespace

// Tells whether a binding still needs a step of its own. It does not when, for each template it
// serves, the column's cell is bound at the Column stage, because the column step then supplies
// the value. If it serves templates 0 and 1 and only 0 has such a cell, it stays scheduled. Column
// bindings and those without templates pass unconditionally.
bool scheduled_row_binding(const ResolvedPlan& plan, BindingId binding) {
  const BindingEntry& entry = plan.binding(binding);
  if (entry.stage == BindingStage::Column || entry.templates.empty()) return true;
  return std::any_of(entry.templates.begin(), entry.templates.end(), [&](TemplateId id) {
    const std::optional<BindingId> cell = plan.cell_binding(id, entry.column);
    return !cell.has_value() || plan.binding(*cell).stage != BindingStage::Column;
  });
}

// Sets the stage alone; the other fields keep their defaults until the annotation. The caller must
// record the region's range, which is not touched here.
void append_plan_steps(ResolvedPlan& plan, std::span<const RowStage> stages) {
  for (const RowStage& stage : stages) {
    PlanStep step;
    step.stage = stage;
    plan.steps.push_back(step);
  }
}

std::expected<ResolvedPlan, ResolutionError> schedule_resolved_plan(
    std::shared_ptr<const analysed::AnalyzedDeclaration> declaration) {
  QUELT_ASSIGN_OR_RETURN(ResolvedPlan plan, build_plan_regions(std::move(declaration)));
  // Must precede the next pass and the annotation, which both walk the step ranges set here. An
  // error in either of these two passes discards the plan.
  QUELT_RETURN_IF_ERROR(lay_out_steps(plan));
  QUELT_RETURN_IF_ERROR(assign_evaluation_steps(plan));
  order_handlers(plan);
  keep_reachable_invocations(plan);
  annotate_steps(plan);
  return plan;
}

}  // namespace quelt::resolved
