#include "core/dataset/columnar/execution/keygrain.h"

#include <algorithm>
#include <new>
#include <span>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/admission.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/execution/template_stages.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/type_conformance.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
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

}  // namespace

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
  QUELT_RETURN_IF_ERROR(advance_run_step(run, RunStepKind::WholeInput));
  const std::span<const ColumnId> keys = plan.key_grain_columns();
  QUELT_RETURN_IF_ERROR(check_key_grain_size(keys.size(), n));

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
    one_at_a_time = one_at_a_time || row_at_a_time_mark(run, RowStage{row_stage::Row{binding}});
  }
  QUELT_RETURN_IF_ERROR(advance_run_step(run, RunStepKind::WholeInput));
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
  QUELT_RETURN_IF_ERROR(advance_run_step(run));
  QUELT_RETURN_IF_ERROR(poll_stage_checkpoint(run, RowStage{row_stage::KeyGrain{}}));
  // Every kept input row is an output row, in input order. Rows that share
  // a complete key are all kept, never merged into the first: the output key
  // check then reports the key as repeated, where merging would drop the
  // other rows' values unseen.
  QUELT_RETURN_IF_ERROR(record_output_rows(run, output.column_count(), 0, selected.size()));
  if (!reserve_frame_rows(output, selected.size(), selected.size())) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  // The work rows' origins make room for the output rows' (no more of
  // them), and a selection that keeps every row from output row 0 on is
  // already the list of output rows.
  const std::uint64_t first_row = output.row_count();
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
