#include "core/dataset/columnar/execution/keygrain.h"

#include <algorithm>
#include <new>
#include <span>
#include <string>
#include <unordered_set>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/admission.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/buffers/key_encoding.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/execution/template_stages.h"
#include "core/dataset/columnar/execution/execution_state.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/type_conformance.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/columnar/relations/joins.h"
#include "core/internal_error.h"
#include "core/large_blocks.h"
#include "core/memory_advice.h"
#include "core/result.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

ExecutionError key_grain_table_failure(const char* resource, std::uint64_t limit,
                                       std::uint64_t actual) {
  return ExecutionError(execution_failure::Table{resource, limit, actual});
}

std::expected<void, ExecutionError> check_key_grain_size(std::uint64_t keys, std::uint64_t rows) {
  if (keys > kMaxTableColumns) {
    return std::unexpected(key_grain_table_failure("columns", kMaxTableColumns, keys));
  }
  if (rows > kMaxTableRows) {
    return std::unexpected(key_grain_table_failure("table_rows", kMaxTableRows, rows));
  }
  // At most 1,024 x 10,000,000: no overflow.
  if (keys * rows > kMaxTableCells) {
    return std::unexpected(key_grain_table_failure("table_cells", kMaxTableCells, keys * rows));
  }
  return {};
}

std::uint64_t key_grain_position(const PlanRegion& region, ColumnId column) {
  QUELT_CHECK(column.value >= region.first_column && column.value < region.end_column,
              "a key-grain column of the output region");
  return column.value - region.first_column;
}


// A field of the primary input that a binding reads, at an output row's
// first source row in the column stages or at each input row in the row
// bindings: the name it is read under and the column whose binding reads it.
struct GroupRead {
  std::uint64_t field = 0;
  std::string identifier;
  std::string label;
};

// The name under which read `index` of `node` names its field: the node's
// own name for it where the node lists names, else the input's field name.
std::string read_identifier(const PlanValueNode& node, std::size_t index,
                            std::span<const FieldDescriptor> fields, std::uint64_t field) {
  if (const auto* named = std::get_if<BoundNamesPayload>(&node.payload);
      named != nullptr && named->names.size() == node.reads.size()) {
    return named->names[index];
  }
  return field < fields.size() ? fields[field].name : std::string();
}

// The fields of the primary input that the node tree under `root` reads as
// one value for each output row, appended to `reads` unless a read listed
// before names them. Collections, ODM items, aggregates, windows and
// intermediates read their own rows and answer several values themselves;
// they are not walked.
void collect_group_reads(const PlanView& plan, std::uint32_t root, const std::string& label,
                         std::span<const FieldDescriptor> fields, std::vector<GroupRead>& reads) {
  const auto add = [&](std::uint64_t field, std::string identifier) {
    const bool known = std::any_of(reads.begin(), reads.end(),
                                   [&](const GroupRead& read) { return read.field == field; });
    if (!known) reads.push_back(GroupRead{field, std::move(identifier), label});
  };
  std::vector<std::uint32_t> stack{root};
  std::unordered_set<std::uint32_t> visited;
  while (!stack.empty()) {
    const std::uint32_t id = stack.back();
    stack.pop_back();
    if (!visited.insert(id).second) continue;
    const PlanValueNode& node = plan.value_node(id);
    switch (node.kind) {
      case ValueNodeKind::Collection:
      case ValueNodeKind::OdmRead:
      case ValueNodeKind::Aggregate:
      case ValueNodeKind::Window:
      case ValueNodeKind::WindowWithReads:
      case ValueNodeKind::RelationValue:
      case ValueNodeKind::Derivation:
        continue;
      case ValueNodeKind::PlainJoin:
      case ValueNodeKind::IntermediateJoin:
      case ValueNodeKind::InputJoin: {
        // A join keyed on the current record's fields reads them at the
        // first source row.
        const auto* join = std::get_if<std::shared_ptr<const JoinNode>>(&node.payload);
        if (join != nullptr && *join != nullptr && (*join)->read.key_source) {
          for (const std::uint64_t field : *(*join)->read.key_source) {
            add(field, field < fields.size() ? fields[field].name : std::string());
          }
        }
        continue;
      }
      default:
        break;
    }
    for (std::size_t index = 0; index < node.reads.size(); ++index) {
      const NodeRead& read = node.reads[index];
      if (read.kind == ReadKind::SourceField) {
        add(read.first, read_identifier(node, index, fields, read.first));
      }
    }
    for (auto operand = node.operands.rbegin(); operand != node.operands.rend(); ++operand) {
      stack.push_back(operand->node);
    }
  }
}

// Where a finding about the binding's column is placed: the spec path of
// the derivation its node lowers, else the column's derivation.
std::string binding_label(const PlanView& plan, const PlanRegion& region,
                          const PlanBinding& binding) {
  const std::string& display = plan.value_node(binding.node).display;
  if (!display.empty()) return display;
  const std::uint64_t position = key_grain_position(region, binding.column);
  QUELT_CHECK_LT(position, region.columns.size(), "a bound column of the output region");
  return "columns." + region.columns[position].name + ".derivation";
}

// The primary input's fields that the row bindings and then the columns,
// in completion order, read, each with the first column that reads it.
std::vector<GroupRead> key_grain_group_reads(const PlanView& plan, const PlanRegion& region,
                                             std::span<const BindingId> row_bindings) {
  const std::span<const FieldDescriptor> fields =
      region.first_driver_source < region.end_driver_source
          ? plan.driver_source_fields(region.first_driver_source)
          : std::span<const FieldDescriptor>();
  std::vector<GroupRead> reads;
  for (const BindingId id : row_bindings) {
    const PlanBinding binding = plan.binding(id);
    collect_group_reads(plan, binding.node, binding_label(plan, region, binding), fields, reads);
  }
  for (const ColumnId column : region.completion_order) {
    for (const BindingId id : plan.column_bindings(column)) {
      const PlanBinding binding = plan.binding(id);
      if (binding.window) continue;
      collect_group_reads(plan, binding.node, binding_label(plan, region, binding), fields,
                          reads);
    }
  }
  return reads;
}

// Output rows from `first_row` on that stand for several input rows hold
// one value of each field their bindings read: the input rows must agree on
// it, or the values of all but the first would vanish unseen. Missing
// disagrees with any present value. The first disagreement, field by field
// in binding order and then row by row, is the multiple-values failure
// with the row's key.
std::expected<void, ExecutionError> check_group_agreement(RunState& run, Frame& output,
                                                          std::uint64_t first_row,
                                                          const FrameView& primary,
                                                          std::span<const BindingId> row_bindings) {
  std::vector<std::uint64_t> grouped_rows;
  for (std::uint64_t row = first_row; row < output.row_count(); ++row) {
    if (row_source_rows(output, row).size() > 1) grouped_rows.push_back(row);
  }
  if (grouped_rows.empty()) return {};
  const PlanRegion region = run.plan->region(0);
  const std::vector<GroupRead> reads = key_grain_group_reads(*run.plan, region, row_bindings);
  const ColumnEvaluationContext context{primary, primary, &output, 0};
  std::string first;
  std::string encoded;
  for (const GroupRead& read : reads) {
    for (const std::uint64_t row : grouped_rows) {
      const RowSourceRows sources = row_source_rows(output, row);
      std::unordered_set<std::string> distinct;
      for (std::size_t index = 0; index < sources.size(); ++index) {
        auto cell = read_frame_cell(primary, sources[index], read.field);
        if (!cell) {
          return std::unexpected(ExecutionError(execution_failure::FieldRead{
              read.identifier, cell.error(), std::nullopt, sources[index]}));
        }
        encoded.clear();
        append_key_scalar(encoded, *cell, true);
        if (index == 0) {
          first = encoded;
        } else if (distinct.empty() && encoded != first) {
          distinct.insert(first);
        }
        if (!distinct.empty()) distinct.insert(encoded);
      }
      if (distinct.size() > 1) {
        return std::unexpected(ExecutionError(execution_failure::MultipleValues{
            read.identifier, read.label, read_complete_row_key(*run.plan, context, row),
            distinct.size()}));
      }
    }
  }
  return {};
}

// One output group per complete key, in the order of the first kept row it
// holds, each row with a missing key part a group of its own: an output row
// per group standing for the kept rows of its group, with the bound cells
// of its first row.
std::expected<void, ExecutionError> append_key_groups(RunState& run, Frame& output,
                                                      const Frame& work,
                                                      std::span<const std::uint64_t> selected,
                                                      std::span<const std::uint64_t> key_positions,
                                                      std::span<const std::uint64_t> positions) {
  QUELT_ASSIGN_OR_RETURN(const RowGroups groups,
                         group_selected_rows_by_key(selected, key_positions, work, run.seed));
  std::vector<std::span<const std::uint64_t>> output_groups;
  try {
    output_groups.reserve(groups.offsets.size() - 1);
    for (std::uint64_t group = 0; group + 1 < groups.offsets.size(); ++group) {
      const std::span<const std::uint64_t> members = row_group_members(groups, group);
      QUELT_CHECK(!members.empty(), "a group has members");
      const std::uint64_t first = selected[members.front()];
      const bool complete = std::all_of(key_positions.begin(), key_positions.end(), [&](std::uint64_t column) {
        return !std::holds_alternative<Missing>(read_builder_cell(work, first, column));
      });
      if (complete) {
        output_groups.push_back(members);
      } else {
        for (std::size_t member = 0; member < members.size(); ++member) {
          output_groups.push_back(members.subspan(member, 1));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  sort_groups_by_first_row(output_groups);

  QUELT_RETURN_IF_ERROR(record_output_rows(run, output.column_count(), 0, output_groups.size()));
  if (!reserve_frame_rows(output, output_groups.size(), selected.size())) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  std::vector<std::uint64_t> sources;
  StopPollCountdown stop_poll;
  for (const std::span<const std::uint64_t> group : output_groups) {
    if (stop_poll.tick()) return stopped_run(run);
    sources.clear();
    for (const std::uint64_t member : group) {
      QUELT_CHECK_LT(member, selected.size(), "a group member lies in the selection");
      sources.push_back(selected[member]);
    }
    const std::uint64_t row = append_builder_row(output, kNoRowTemplate, RowOriginKind::BuiltRow,
                                                 output.row_count(), sources);
    for (const std::uint64_t position : positions) {
      write_frame_cell(output, row, position, read_builder_cell(work, sources.front(), position));
    }
  }
  return {};
}

// Whether the key cells the grain tested are the output's key cells for
// good: every key column is bound by the template's own row bindings (the
// positions listed) and no column stage completes it afterwards.
bool keys_final_after_grain(const PlanView& plan, const PlanRegion& region,
                            std::span<const ColumnId> keys,
                            std::span<const std::uint64_t> positions) {
  if (plan.output_key_columns().size() != keys.size() ||
      !std::equal(keys.begin(), keys.end(), plan.output_key_columns().begin())) {
    return false;
  }
  for (const ColumnId key : keys) {
    const std::uint64_t position = key_grain_position(region, key);
    if (std::find(positions.begin(), positions.end(), position) == positions.end()) return false;
    if (std::find(region.completion_order.begin(), region.completion_order.end(), key) !=
        region.completion_order.end()) {
      return false;
    }
  }
  return true;
}

}  // namespace

void sort_groups_by_first_row(std::vector<std::span<const std::uint64_t>>& groups) {
  for (const std::span<const std::uint64_t> group : groups) {
    QUELT_CHECK(!group.empty(), "an output group has members");
  }
  std::sort(groups.begin(), groups.end(),
            [](const auto& left, const auto& right) { return left.front() < right.front(); });
}

std::expected<void, ExecutionError> run_key_grain(RunState& run, Frame& output,
                                                  std::span<const RowSource* const> driver_sources,
                                                  std::vector<TemplateRecord>& records) {
  (void)driver_sources;  // the key grain reads only the primary input
  const PlanView& plan = *run.plan;
  const PlanRegion region = plan.region(0);
  QUELT_CHECK(region.first_template < region.end_template, "the key grain has one template");
  const TemplateId template_id{region.first_template};
  const PlanTemplate row_template = plan.row_template(template_id);
  const RowSource& primary = *run.host_rows;
  const std::uint64_t n = primary.row_count();
  QUELT_RETURN_IF_ERROR(take_run_step(run, RunStepKind::WholeInput));
  const std::span<const ColumnId> keys = plan.key_grain_columns();
  QUELT_RETURN_IF_ERROR(check_key_grain_size(keys.size(), n));
  execution_state(run.execution).distinct_key_rows.reset();

  std::vector<BindingId> bindings;
  std::vector<std::uint64_t> positions;
  for (std::uint32_t id = row_template.first_binding; id < row_template.end_binding; ++id) {
    const PlanBinding binding = plan.binding(BindingId{id});
    if (binding.window) continue;
    bindings.push_back(BindingId{id});
    positions.push_back(key_grain_position(region, binding.column));
  }
  const bool filtered = row_template.filter != FilterKind::None;
  if (filtered) QUELT_RETURN_IF_ERROR(poll_stage_checkpoint(run, RowStage{row_stage::Filter{template_id}}));
  if (!bindings.empty()) {
    QUELT_RETURN_IF_ERROR(poll_stage_checkpoint(run, RowStage{row_stage::Row{bindings.front()}}));
  }

  // One work row per input row, so that bindings and the filter read input
  // row r through work row r.
  Frame work = new_frame_builder(output.column_count());
  LargeVector<std::uint64_t> every_row;
  LargeVector<RowOrigin> origins;
  try {
    reserve_offered(every_row, n);
    reserve_offered(origins, n);
    every_row.resize(n);
    origins.resize(n);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  if (!reserve_frame_rows(work, n, n)) return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  // Laying out a whole table's work rows touches every page of the row
  // lists and the work frame: the poll is asked along the way.
  StopPollCountdown stop_poll;
  for (std::uint64_t row = 0; row < n; ++row) {
    if (stop_poll.tick()) return stopped_run(run);
    every_row[row] = row;
    origins[row] = RowOrigin{RowOriginKind::DriverRow, row};
  }
  // The rows' bookkeeping is copied in blocks, with the poll asked between.
  for (std::uint64_t first = 0; first < n; first += kStopPollBulkRows) {
    if (first > 0 && stop_polled()) return stopped_run(run);
    const std::uint64_t count = std::min(kStopPollBulkRows, n - first);
    append_builder_rows(work, kNoRowTemplate, std::span<const RowOrigin>(origins).subspan(first, count),
                        std::span<const std::uint64_t>(every_row).subspan(first, count));
  }
  if (n >= kStopPollRows && stop_polled()) return stopped_run(run);
  const FrameView primary_view(frame_view::Source{&primary});
  const ColumnEvaluationContext context{primary_view, primary_view, &work, 0};

  LargeVector<std::uint64_t> selected;
  if (filtered) {
    QUELT_ASSIGN_OR_RETURN(const LargeVector<TruthValue> truths,
                           evaluate_filter_node(run, context, row_template.filter_node, every_row));
    // The kept rows overwrite the row list from its start: row r is written
    // at most at place r, after it was read.
    std::uint64_t kept = 0;
    for (std::uint64_t row = 0; row < n; ++row) {
      if (truths[row] == TruthValue::True) every_row[kept++] = row;
    }
    every_row.resize(kept);
    selected = std::move(every_row);
  } else {
    selected = std::move(every_row);
  }

  bool one_at_a_time = false;
  for (const BindingId binding : bindings) {
    one_at_a_time =
        one_at_a_time || row_at_a_time_mark(*run.plan, RowStage{row_stage::Row{binding}});
  }
  QUELT_RETURN_IF_ERROR(take_run_step(run, RunStepKind::WholeInput));
  const StageBody bind_rows = [&](std::span<const std::uint64_t> rows) -> std::expected<void, ExecutionError> {
    for (std::size_t index = 0; index < bindings.size(); ++index) {
      const PlanBinding binding = plan.binding(bindings[index]);
      QUELT_ASSIGN_OR_RETURN(ColumnBuffer evaluated, evaluate_value_node(run, context, binding.node, rows, true));
      QUELT_ASSIGN_OR_RETURN(ColumnBuffer values,
                             conform_column_type(run, context, bindings[index], std::move(evaluated), rows));
      store_column_rows(work, rows, positions[index], std::move(values));
    }
    return {};
  };
  QUELT_RETURN_IF_ERROR(run_stage_attempt(run, selected, one_at_a_time, bind_rows, [&] {
    for (const std::uint64_t row : selected) {
      for (const std::uint64_t position : positions) clear_cell_validity(work, row, position);
    }
  }));

  // From here on the work rows are only read column by column: their
  // bookkeeping goes before the output rows reserve theirs.
  release_row_bookkeeping(work);
  QUELT_RETURN_IF_ERROR(take_run_step(run));
  QUELT_RETURN_IF_ERROR(poll_stage_checkpoint(run, RowStage{row_stage::KeyGrain{}}));
  std::vector<std::uint64_t> key_positions;
  key_positions.reserve(keys.size());
  for (const ColumnId column : keys) key_positions.push_back(key_grain_position(region, column));
  QUELT_ASSIGN_OR_RETURN(const bool distinct,
                         selected_rows_have_distinct_keys(selected, key_positions, work, run.seed));
  if (!distinct) {
    const std::uint64_t first_row = output.row_count();
    QUELT_RETURN_IF_ERROR(append_key_groups(run, output, work, selected, key_positions, positions));
    QUELT_RETURN_IF_ERROR(check_group_agreement(run, output, first_row, primary_view, bindings));
    records.push_back(TemplateRecord{output.row_count(), n});
    if (run.mode == RunMode::Marking) run.marks.template_ends.push_back(run.step);
    return {};
  }
  // Every key is met once: each kept input row is an output row of its own,
  // in input order.
  QUELT_RETURN_IF_ERROR(record_output_rows(run, output.column_count(), 0, selected.size()));
  const std::uint64_t first_row = output.row_count();
  if (first_row == 0 && keys_final_after_grain(plan, region, keys, positions)) {
    execution_state(run.execution).distinct_key_rows = selected.size();
  }
  if (!reserve_frame_rows(output, selected.size(), selected.size())) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  // The work rows' origins make room for the output rows' (no more of
  // them), and a selection that keeps every row from output row 0 on is
  // already the list of output rows.
  const bool every_row_kept = selected.size() == n;
  LargeVector<RowOrigin> output_origins = std::move(origins);
  LargeVector<std::uint64_t> numbered_rows;
  try {
    output_origins.resize(selected.size());
    if (!every_row_kept || first_row != 0) numbered_rows.resize(selected.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  for (std::uint64_t k = 0; k < selected.size(); ++k) {
    output_origins[k] = RowOrigin{RowOriginKind::BuiltRow, first_row + k};
  }
  for (std::uint64_t k = 0; k < numbered_rows.size(); ++k) numbered_rows[k] = first_row + k;
  append_builder_rows(output, kNoRowTemplate, output_origins, selected);
  output_origins = {};
  if (n >= kStopPollRows && stop_polled()) return stopped_run(run);
  const std::span<const std::uint64_t> output_rows =
      numbered_rows.empty() ? std::span<const std::uint64_t>(selected) : numbered_rows;
  // The selection lists kept rows in ascending order: when it keeps every
  // row, the work columns move over whole instead of being copied.
  for (const std::uint64_t position : positions) {
    ColumnBuffer gathered;
    if (every_row_kept) {
      gathered = std::move(work.columns[position]);
    } else {
      append_gathered_rows(gathered, work.columns[position], selected);
    }
    work.columns[position] = ColumnBuffer();  // released before the next column
    store_column_rows(output, output_rows, position, std::move(gathered));
  }
  records.push_back(TemplateRecord{output.row_count(), n});
  if (run.mode == RunMode::Marking) run.marks.template_ends.push_back(run.step);
  return {};
}

}  // namespace quelt
