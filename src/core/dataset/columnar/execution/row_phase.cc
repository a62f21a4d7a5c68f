/*
 * Builds the output region's rows in the frame and fills all their columns. The runner goes
 * through the row templates in plan order: each one groups or lists its driver rows, appends one
 * frame row per unit, evaluates its own bindings, and applies its filter before or after its
 * windows. Once the rows stand, the column stages fill, in completion order, the cells that no
 * template binding gave. The frame, the run's step counter and the relation selections are shared
 * throughout, so stages must run in this order. A template that a partition leaves out still takes
 * the steps it would have taken, which keeps step numbers comparable between chunks.
 */
#include "core/dataset/columnar/execution/row_phase.h"

#include <algorithm>
#include <functional>
#include <map>
#include <new>
#include <numeric>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/admission.h"
#include "core/dataset/columnar/execution/column_check_run.h"
#include "core/dataset/columnar/execution/execution_state.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/execution/keygrain.h"
#include "core/dataset/columnar/execution/template_filter_order.h"
#include "core/dataset/columnar/relations/intermediate_verification.h"
#include "core/dataset/columnar/relations/relation_frames.h"
#include "core/dataset/columnar/grouping/table_grouping.h"
#include "core/dataset/columnar/evaluator/type_conformance.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/input_holder_port.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/columnar/grouping/windows.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

// The frame rows first..end, in order.
std::vector<std::uint64_t> frame_rows_between(std::uint64_t first, std::uint64_t end) {
  // An end at or before first gives an empty list; without the test the unsigned difference would
  // wrap to a huge size. For first 3 and end 6 the result is 3, 4, 5.
  std::vector<std::uint64_t> rows(end > first ? end - first : 0);
  std::iota(rows.begin(), rows.end(), first);
  return rows;
}

// Each stage takes its steps through here, and an error ends the phase. How many steps a stage
// takes is part of its behaviour: a failure in one chunk is compared with the others by step, so
// adding a step to a run path means adding it to the skip path too.
StageStatus take_step(RunState& run) { return take_run_step(run); }

// Maps a driver source id to its rows. The region's first id is the host's driver rows, and the
// ids after it index `extra` from 0: with first_driver_source 4, id 4 is the host rows and id 6 is
// extra[1]. The returned reference is borrowed from the run or the caller.
const RowSource& template_driver_source(const RunState& run, const PlanRegion& region, std::uint32_t id,
                               std::span<const RowSource* const> extra) {
  QUELT_CHECK(id >= region.first_driver_source && id < region.end_driver_source,
              "a template's driver source lies in its region");
  if (id == region.first_driver_source) return *run.host_rows;
  const std::uint64_t entry = id - region.first_driver_source - 1;
  QUELT_CHECK_LT(entry, extra.size(), "a driver source names an entry");
  QUELT_CHECK(extra[entry] != nullptr, "a driver source names an entry");
  return *extra[entry];
}

// The driver rows of a template turned into output rows: the source rows
// each output row stands for.
struct DriverOutputRows {
  // Output row r stands for sources[offsets[r]] up to, but not including, sources[offsets[r + 1]].
  // Offsets {0, 2, 3} with sources {5, 7, 6} give two rows, the first from driver rows 5 and 7,
  // the second from 6. The leading 0 must stay, since size() subtracts one from the length.
  std::vector<std::uint64_t> offsets{0};
  LargeVector<std::uint64_t> sources;
  std::uint64_t size() const { return offsets.size() - 1; }
};

// A grouping failure of driver rows: a table budget, the capacity or the
// stop; the key columns are the template's own, so any other failure is a
// broken invariant.
ExecutionError driver_grouping_failure(const GroupingError& error, std::string_view invariant) {
  if (const auto* exceeded = std::get_if<LimitExceeded>(&error)) {
    // The Table failure carries the amount as a plain number, so it has to be present before it is
    // read out.
    QUELT_CHECK(exceeded->actual.has_value(), "a table budget counts its amount");
    return ExecutionError(
        execution_failure::Table{exceeded->resource, exceeded->limit, *exceeded->actual});
  }
  if (std::holds_alternative<grouping_error::Capacity>(error)) {
    return ExecutionError(execution_failure::Capacity{});
  }
  if (std::holds_alternative<grouping_error::Stopped>(error)) {
    return ExecutionError(execution_failure::Stopped{});
  }
  // Reached just when the error is none of the three kinds above, which a valid plan does not
  // produce.
  internal_error(invariant);
}

// Groups all rows of the source. The view covers the source directly, so the members are already
// driver row numbers and are taken over without translation, unlike in the selected-rows variant.
std::expected<DriverOutputRows, ExecutionError> group_driver_rows(const RunState& run,
                                                            const RowSource& source,
                                                            std::span<const std::uint64_t> keys) {
  auto groups = group_view_rows_by_key(FrameView(frame_view::Source{&source}), keys, run.seed);
  if (!groups) {
    return std::unexpected(
        driver_grouping_failure(groups.error(), "a group key column of the driver source"));
  }
  DriverOutputRows output;
  output.offsets = std::move(groups->offsets);
  output.sources = std::move(groups->members);
  return output;
}

// The selected rows of a driver relation grouped by the key cells of a
// group-by template.
std::expected<DriverOutputRows, ExecutionError> group_selected_driver_rows(
    const RunState& run, const RelationRows& selection, std::span<const std::uint64_t> keys) {
  auto groups = group_relation_rows_by_key(selection, keys, run.seed);
  if (!groups) {
    return std::unexpected(
        driver_grouping_failure(groups.error(), "a group key column of the driver relation"));
  }
  DriverOutputRows output;
  output.offsets = std::move(groups->offsets);
  output.sources = std::move(groups->members);
  // The grouping numbers members by their place in the selection, while the frame needs the row
  // numbers the selection holds. With selection rows {2, 5, 9}, member 1 becomes 5.
  for (std::uint64_t& member : output.sources) member = selection.rows[member];
  return output;
}

// One pass of the row phase over one frame. It borrows the run, the frame, the extra sources and
// the records, so all of them must outlive it, and run() is meant to be called once: it appends to
// the frame, the records and the input list.
class RowPhaseRunner {
 public:
  RowPhaseRunner(RunState& run, Frame& frame, std::span<const RowSource* const> extra,
           std::vector<TemplateRecord>& records)
      : run_(run),
        plan_(*run.plan),
        frame_(frame),
        extra_(extra),
        records_(records),
        region_(plan_.region(0)),
        inputs_(declared_input_views(run.extra_inputs)) {}

  // The pair copies come first because the verification and all later contexts read them through
  // `inputs_`. Intermediates are verified here before any template, and again after each template
  // that ran, with the flag telling the two apart.
  StageStatus run() {
    QUELT_RETURN_IF_ERROR(copy_pair_inputs());
    if (run_.mode == RunMode::Plain || run_.forced) {
      QUELT_RETURN_IF_ERROR(
          verify_intermediates(run_, false, frame_, inputs_, execution_state(run_.execution).check_results));
    }
    // A key-grain template is the sole one of its region, so its own routine replaces the whole
    // template loop. The column stages follow as they do for other plans.
    const std::uint32_t first = region_.first_template;
    if (first < region_.end_template &&
        plan_.row_template(TemplateId{first}).driver == DriverKind::KeyGrain) {
      QUELT_RETURN_IF_ERROR(run_key_grain(run_, frame_, extra_, records_));
      release_read_columns(0);
      return run_column_stages();
    }
    for (std::uint32_t id = first; id < region_.end_template; ++id) {
      const PlanTemplate row_template = plan_.row_template(TemplateId{id});
      QUELT_CHECK(row_template.driver != DriverKind::KeyGrain, "key mode is admitted only as the sole template");
      // A plain or forced run executes each template. Any other run executes a template just when
      // it may be partitioned and reads the region's first driver source, the one the chunks cut;
      // a template over an extra input is skipped there, as its rows do not belong to a single
      // chunk.
      const bool runs = run_.mode == RunMode::Plain || run_.forced ||
                        (!row_template.unpartitioned && region_.first_driver_source < region_.end_driver_source &&
                         row_template.driver_source == region_.first_driver_source);
      if (runs) {
        QUELT_RETURN_IF_ERROR(run_template(TemplateId{id}, row_template));
      } else {
        QUELT_RETURN_IF_ERROR(skip_template(TemplateId{id}, row_template));
      }
    }
    release_read_columns(0);
    return run_column_stages();
  }

 private:
  std::uint64_t region_columns() const { return region_.end_column - region_.first_column; }

  // The pair relations' frames, made once before any row: the lookups over
  // a pair read its copy as the input after the declared ones.
  StageStatus copy_pair_inputs() {
    // The views pushed below point into frames that `pair_inputs_` keeps, so that vector has to
    // live as long as `inputs_`. Their order matters too: with two declared inputs, the first pair
    // copy becomes input 2.
    QUELT_ASSIGN_OR_RETURN(pair_inputs_, copy_pair_relations(run_, context_for(*run_.host_rows)));
    for (const PairInputCopy& copy : pair_inputs_) {
      inputs_.push_back(
          FrameView(frame_view::Window{copy.frame.get(), 0, copy.frame->row_count(), copy.fields}));
    }
    return {};
  }

  ColumnEvaluationContext context_for(const RowSource& source) const {
    return context_over(FrameView(frame_view::Source{&source}));
  }

  // Gathers what an evaluation may read. `primary` stays the host's driver rows even when `source`
  // is an extra input or a relation. The completed row count is copied, so a context made at the
  // start of a template does not count that template's own rows.
  ColumnEvaluationContext context_over(const FrameView& source) const {
    ColumnEvaluationContext context;
    context.source = source;
    context.primary = FrameView(frame_view::Source{run_.host_rows});
    context.frame = &frame_;
    context.inputs = inputs_;
    context.completed_rows = completed_rows_;
    return context;
  }

  // The context of a template's bindings: over its driver source, or over
  // the records of its driver relation.
  ColumnEvaluationContext template_context(TemplateId id, const PlanTemplate& row_template) const {
    // A selection stored by run_template takes precedence over the plain driver source, because
    // the frame rows were built from the relation's records. The context must therefore be made
    // after the selection is stored.
    const auto driver = relation_drivers_.find(id.value);
    if (driver != relation_drivers_.end()) return context_over(driver->second.view);
    return context_for(template_driver_source(run_, region_, row_template.driver_source, extra_));
  }

  // Turns a plan-wide column id into the frame's column index: with first_column 10, column 12
  // sits at position 2.
  std::uint64_t column_position(ColumnId column) const {
    QUELT_CHECK(column.value >= region_.first_column && column.value < region_.end_column,
                "a column of the output region");
    return column.value - region_.first_column;
  }

  // Computes one value for each listed frame row, converts the values to the column's type and
  // then writes them. Nothing is stored when evaluation or conversion fails, so the cells of this
  // column keep their earlier state for these rows.
  StageStatus evaluate_binding(const ColumnEvaluationContext& context, BindingId id,
                               std::span<const std::uint64_t> rows) {
    const PlanBinding binding = plan_.binding(id);
    QUELT_ASSIGN_OR_RETURN(ColumnBuffer evaluated,
                           evaluate_value_node(run_, context, binding.node, rows, true));
    QUELT_ASSIGN_OR_RETURN(ColumnBuffer values,
                           conform_column_type(run_, context, id, std::move(evaluated), rows));
    store_column_rows(frame_, rows, column_position(binding.column), std::move(values));
    return {};
  }

  // Closes a template, whether it ran or was skipped. A marking run notes the step number before
  // the closing step is taken. Raising the completed row count here is what makes the finished
  // rows count as completed for the next template. Skipped templates leave before the
  // verification, since they added no rows.
  StageStatus finish_template_steps(bool ran) {
    if (run_.mode == RunMode::Marking) run_.marks.template_ends.push_back(run_.step);
    QUELT_RETURN_IF_ERROR(take_step(run_));
    reset_self_relations();
    completed_rows_ = frame_.row_count();
    QUELT_RETURN_IF_ERROR(poll_stage_checkpoint(run_, RowStage{row_stage::VerifyIntermediates{true}}));
    if (!ran) return {};
    return verify_intermediates(run_, true, frame_, inputs_, execution_state(run_.execution).check_results);
  }

  // The frame has grown, so memoized results over the output's own rows no longer describe it.
  // Relations over other sources keep their memo, as a template does not change what they read.
  void reset_self_relations() {
    std::vector<std::uint32_t> own_rows;
    for (std::uint32_t relation = region_.first_relation; relation < region_.end_relation; ++relation) {
      if (plan_.relation_source(relation) == RelationSourceKind::SelfRows) own_rows.push_back(relation);
    }
    relations_state(run_).memo.reset_relations(own_rows);
  }

  // Mirrors run_template step for step without reading rows. After the opening step it takes one
  // for the driver stage, two per window binding and one for a filter after the windows. With two
  // windows and such a filter that is 1 + 4 + 1 = 6, followed by the closing step. A change to the
  // steps in run_template has to be repeated here.
  StageStatus skip_template(TemplateId id, const PlanTemplate& row_template) {
    QUELT_RETURN_IF_ERROR(take_step(run_));
    QUELT_RETURN_IF_ERROR(poll_stage_checkpoint(run_, RowStage{row_stage::Driver{id}}));
    QUELT_RETURN_IF_ERROR(record_output_rows(run_, region_columns(), frame_.row_count(), 0));
    std::uint64_t steps = 1;
    for (std::uint32_t binding = row_template.first_binding; binding < row_template.end_binding; ++binding) {
      if (plan_.binding(BindingId{binding}).window) steps += 2;
    }
    if (row_template.filter == FilterKind::AfterWindows) ++steps;
    for (std::uint64_t step = 0; step < steps; ++step) QUELT_RETURN_IF_ERROR(take_step(run_));
    // An empty record keeps the list in template order, with one entry per template.
    records_.push_back(TemplateRecord{0, 0});
    return finish_template_steps(false);
  }

  // The driver stage covers building, the row bindings and the early filter in a single body, so a
  // mark on any one of these makes the entire stage go row by row.
  bool driver_stage_row_at_a_time(TemplateId id, const PlanTemplate& row_template) const {
    if (row_at_a_time_mark(*run_.plan, RowStage{row_stage::Driver{id}}) ||
        row_at_a_time_mark(*run_.plan, RowStage{row_stage::Filter{id}})) {
      return true;
    }
    for (std::uint32_t binding = row_template.first_binding; binding < row_template.end_binding; ++binding) {
      if (row_at_a_time_mark(*run_.plan, RowStage{row_stage::Row{BindingId{binding}}})) return true;
    }
    return false;
  }

  // Filters the frame rows from first_row to the end. Just True keeps a row; any other truth value
  // drops it. Entry i of the mask belongs to frame row first_row + i: with first_row 4 and True,
  // False, True, rows 4 and 6 stay and then occupy 4 and 5, so row lists made earlier are stale
  // afterwards.
  StageStatus keep_true_rows(const ColumnEvaluationContext& context, std::uint32_t filter,
                             std::uint64_t first_row) {
    std::vector<std::uint64_t> rows = frame_rows_between(first_row, frame_.row_count());
    QUELT_ASSIGN_OR_RETURN(const LargeVector<TruthValue> truths,
                           evaluate_filter_node(run_, context, filter, rows));
    std::vector<std::uint8_t> keep(truths.size());
    for (std::size_t index = 0; index < truths.size(); ++index) {
      keep[index] = truths[index] == TruthValue::True ? 1 : 0;
    }
    retain_marked_rows(frame_, first_row, keep);
    return {};
  }

  // One frame row per unit, built from the unit's driver rows. Units of one
  // driver row each are appended a stretch at a time, so that the columns
  // grow once a stretch rather than once a row.
  void append_driver_rows(const DriverOutputRows& output, std::span<const std::uint64_t> units,
                          std::uint32_t template_index, std::uint64_t first_number) {
    // Stretches need exactly one source per unit, as each origin is paired with one source. An
    // empty list passes this test, and the size check below sends it to the plain loop, which then
    // does nothing.
    const bool single_sources = std::all_of(units.begin(), units.end(), [&](std::uint64_t unit) {
      return output.offsets[unit + 1] - output.offsets[unit] == 1;
    });
    if (single_sources && units.size() > 1) {
      constexpr std::size_t kStretch = 16384;
      std::vector<RowOrigin> origins(std::min(units.size(), kStretch));
      std::vector<std::uint64_t> sources(origins.size());
      for (std::size_t first = 0; first < units.size(); first += kStretch) {
        // The last stretch may be shorter: 40000 units go as 16384, 16384 and 7232.
        const std::size_t count = std::min(kStretch, units.size() - first);
        for (std::size_t index = 0; index < count; ++index) {
          const std::uint64_t unit = units[first + index];
          // The number comes from the unit itself, not from its place in this call, so a unit gets
          // the same number whether units are built together or one at a time.
          origins[index] = RowOrigin{RowOriginKind::BuiltRow, first_number + unit};
          sources[index] = output.sources[output.offsets[unit]];
        }
        append_builder_rows(frame_, template_index, std::span(origins).first(count),
                            std::span(sources).first(count));
      }
      return;
    }
    for (std::uint64_t unit : units) {
      const std::span<const std::uint64_t> sources(output.sources.data() + output.offsets[unit],
                                                   output.offsets[unit + 1] - output.offsets[unit]);
      append_builder_row(frame_, template_index, RowOriginKind::BuiltRow, first_number + unit, sources);
    }
  }

  // The driver stage of a template whose literal bindings wait for its
  // filter: the bindings the filter reads complete every built row, the
  // filter keeps its rows, and the others complete only the kept ones. When
  // it keeps none, they still complete the built rows first, so that one
  // that cannot take its column's type fails the stage as it would before
  // the filter.
  StageStatus filter_built_rows_first(const ColumnEvaluationContext& context,
                                      const FilterFirstBindings& bindings, std::uint32_t filter,
                                      std::uint64_t first_row, std::span<const std::uint64_t> rows) {
    for (const BindingId binding : bindings.before) {
      QUELT_RETURN_IF_ERROR(evaluate_binding(context, binding, rows));
    }
    QUELT_ASSIGN_OR_RETURN(const LargeVector<TruthValue> truths,
                           evaluate_filter_node(run_, context, filter, rows));
    std::vector<std::uint8_t> keep(truths.size());
    bool kept = false;
    for (std::size_t index = 0; index < truths.size(); ++index) {
      keep[index] = truths[index] == TruthValue::True ? 1 : 0;
      kept = kept || keep[index] != 0;
    }
    if (!kept) {
      for (const BindingId binding : bindings.after) {
        QUELT_RETURN_IF_ERROR(evaluate_binding(context, binding, rows));
      }
    }
    // The mask covers the rows from first_row on, so this must come before any other rows are
    // appended. In the case where none is kept, it removes them all.
    retain_marked_rows(frame_, first_row, keep);
    if (!kept) return {};
    // Rows have moved together, so the old list no longer fits. If four rows start at 10 and the
    // first and fourth are kept, they are now 10 and 11.
    const std::vector<std::uint64_t> kept_rows = frame_rows_between(first_row, frame_.row_count());
    for (const BindingId binding : bindings.after) {
      QUELT_RETURN_IF_ERROR(evaluate_binding(context, binding, kept_rows));
    }
    return {};
  }

  // Runs one template from driver rows to finished frame rows: choose and group the sources,
  // number and append the rows, evaluate the row bindings, then the windows, then a late filter.
  // Column values that depend on no template binding are left to the column stages.
  StageStatus run_template(TemplateId id, const PlanTemplate& row_template) {
    QUELT_RETURN_IF_ERROR(take_step(run_));
    QUELT_RETURN_IF_ERROR(poll_stage_checkpoint(run_, RowStage{row_stage::Driver{id}}));
    const RowSource& source = template_driver_source(run_, region_, row_template.driver_source, extra_);
    std::uint64_t driver_rows = source.row_count();
    DriverOutputRows output;
    const RelationRows* selection = nullptr;
    if (row_template.driver_relation) {
      QUELT_ASSIGN_OR_RETURN(RelationRows rows,
                             relation_driver_rows(run_, context_for(source), *row_template.driver_relation));
      // The selection is kept in the map because the column stages look it up again long after
      // this call. Map entries do not move when later templates add theirs, so the pointer stays
      // valid.
      selection = &(relation_drivers_[id.value] = std::move(rows));
      driver_rows = selection->rows.size();
    }
    if (selection != nullptr) {
      if (row_template.driver == DriverKind::Plain) {
        QUELT_RETURN_IF_ERROR(record_output_rows(run_, region_columns(), frame_.row_count(), driver_rows));
        output.sources.assign(selection->rows.begin(), selection->rows.end());
        output.offsets.resize(driver_rows + 1);
        // Each selected row becomes its own output row, so offsets simply count up: three rows
        // give {0, 1, 2, 3}.
        for (std::uint64_t row = 0; row < driver_rows; ++row) output.offsets[row + 1] = row + 1;
      } else {
        QUELT_ASSIGN_OR_RETURN(output, group_selected_driver_rows(run_, *selection, row_template.group_keys));
      }
    } else if (row_template.driver == DriverKind::Plain) {
      // The row count is known before the lists exist, so a failure here comes before memory for
      // them is asked for. A grouped template learns its count just after grouping and is recorded
      // below.
      QUELT_RETURN_IF_ERROR(record_output_rows(run_, region_columns(), frame_.row_count(), driver_rows));
      try {
        output.offsets.resize(driver_rows + 1);
        output.sources.resize(driver_rows);
      } catch (const std::bad_alloc&) {
        return std::unexpected(ExecutionError(execution_failure::Capacity{}));
      }
      for (std::uint64_t row = 0; row < driver_rows; ++row) {
        output.offsets[row + 1] = row + 1;
        output.sources[row] = row;
      }
    } else {
      QUELT_ASSIGN_OR_RETURN(output, group_driver_rows(run_, source, row_template.group_keys));
    }
    // Counts output rows, not driver rows, and counts them before any filter: ten driver rows in
    // four groups are recorded as four.
    QUELT_RETURN_IF_ERROR(record_output_rows(run_, region_columns(), frame_.row_count(), output.size()));
    std::uint64_t& next_driver_row = execution_state(run_.execution).next_driver_row;
    // Row numbers continue from template to template. If the next number is 100 and this template
    // builds 3 rows, they get 100 to 102 and the next template starts at 103. Rows that a filter
    // drops still use up their numbers. The old value has to be copied before the addition
    // overwrites it.
    std::uint64_t first_number = next_driver_row;
    if (__builtin_add_overflow(next_driver_row, output.size(), &next_driver_row)) {
      return std::unexpected(ExecutionError(execution_failure::Representation{}));
    }
    // Reserves for the unfiltered row count and for all source entries, so a lack of room is
    // answered as a capacity failure before the first row is appended.
    if (!reserve_frame_rows(frame_, output.size(), output.sources.size())) {
      return std::unexpected(ExecutionError(execution_failure::Capacity{}));
    }

    QUELT_RETURN_IF_ERROR(take_step(run_));
    const std::uint64_t first_row = frame_.row_count();
    const ColumnEvaluationContext context = template_context(id, row_template);
    const auto template_index = static_cast<std::uint32_t>(id.value - region_.first_template);
    const std::optional<FilterFirstBindings> filter_first = filter_first_bindings(plan_, row_template);
    // May be called once with all units or repeatedly with fewer, so it reads the frame's end on
    // each call and works just on the rows it appended itself. The evaluation below must follow
    // the append, since values are stored into existing rows.
    const StageBody driver_stage = [&](std::span<const std::uint64_t> units) -> StageStatus {
      const std::uint64_t start = frame_.row_count();
      append_driver_rows(output, units, template_index, first_number);
      std::vector<std::uint64_t> rows;
      for (std::uint64_t row = start; row < frame_.row_count(); ++row) rows.push_back(row);
      // One unit at a time, every binding completes the row before the
      // filter reads it, so that a failure names its row as it always has.
      if (filter_first && !run_.row_at_a_time) {
        return filter_built_rows_first(context, *filter_first, row_template.filter_node, start, rows);
      }
      for (std::uint32_t binding = row_template.first_binding; binding < row_template.end_binding; ++binding) {
        // A window needs the template's rows complete, so its bindings wait until this stage has
        // finished for all units.
        if (plan_.binding(BindingId{binding}).window) continue;
        QUELT_RETURN_IF_ERROR(evaluate_binding(context, BindingId{binding}, rows));
      }
      if (row_template.filter == FilterKind::BeforeWindows) {
        QUELT_RETURN_IF_ERROR(keep_true_rows(context, row_template.filter_node, start));
      }
      return {};
    };
    std::vector<std::uint64_t> units(output.size());
    for (std::uint64_t unit = 0; unit < units.size(); ++unit) units[unit] = unit;
    // Undoing the stage cuts the frame back to where the template began, which removes partly
    // built rows while earlier templates' rows stay.
    QUELT_RETURN_IF_ERROR(run_stage_attempt(run_, units, driver_stage_row_at_a_time(id, row_template),
                                            driver_stage, [&] { truncate_frame_rows(frame_, first_row); }));

    // Windows come after an early filter and see the kept rows alone. A late filter, by contrast,
    // drops rows that the windows have already taken into account.
    for (std::uint32_t binding = row_template.first_binding; binding < row_template.end_binding; ++binding) {
      if (plan_.binding(BindingId{binding}).window) {
        QUELT_RETURN_IF_ERROR(run_window_stage(context, BindingId{binding}, first_row));
      }
    }
    if (row_template.filter == FilterKind::AfterWindows) {
      QUELT_RETURN_IF_ERROR(take_step(run_));
      const bool one_at_a_time =
          row_at_a_time_mark(*run_.plan, RowStage{row_stage::PostwindowFilter{id}});
      std::vector<std::uint8_t> keep;
      const StageBody filter_stage = [&](std::span<const std::uint64_t> rows) -> StageStatus {
        QUELT_ASSIGN_OR_RETURN(const LargeVector<TruthValue> truths,
                               evaluate_filter_node(run_, context, row_template.filter_node, rows));
        for (std::size_t index = 0; index < rows.size(); ++index) {
          // Indexed by the frame row rather than by the place in the call, because a row-by-row
          // call has index 0 each time. With first_row 20, a call for row 23 sets keep[3].
          keep[rows[index] - first_row] = truths[index] == TruthValue::True ? 1 : 0;
        }
        return {};
      };
      std::vector<std::uint64_t> rows = frame_rows_between(first_row, frame_.row_count());
      QUELT_ASSIGN_OR_RETURN(keep, new_row_mask(rows.size(), 0));
      // Nothing has to be undone: the body writes mask entries alone, and a repeat overwrites
      // them. Rows are removed after the attempt, so row numbers hold still while it runs.
      QUELT_RETURN_IF_ERROR(run_stage_attempt(run_, rows, one_at_a_time, filter_stage, [] {}));
      retain_marked_rows(frame_, first_row, keep);
    }
    // The second figure is the driver rows read, not the groups. Ten driver rows in four groups,
    // one of them filtered out, give {3, 10}.
    records_.push_back(TemplateRecord{frame_.row_count() - first_row, driver_rows});
    return finish_template_steps(true);
  }

  // The window binding over the template's rows: its state is built for
  // those rows in one step, its values written in the next.
  StageStatus run_window_stage(const ColumnEvaluationContext& context, BindingId id,
                               std::uint64_t first_row) {
    QUELT_RETURN_IF_ERROR(take_step(run_));
    QUELT_RETURN_IF_ERROR(poll_stage_checkpoint(run_, RowStage{row_stage::Window{id}}));
    const bool one_at_a_time = row_at_a_time_mark(*run_.plan, RowStage{row_stage::Window{id}});
    ColumnEvaluationContext window_context = context;
    // These bounds confine the window to the current template's rows. Rows of earlier templates
    // stay in the frame but are outside the range.
    window_context.run_first = first_row;
    window_context.run_end = frame_.row_count();
    const PlanBinding binding = plan_.binding(id);
    QUELT_RETURN_IF_ERROR(prepare_binding_window(run_, window_context, binding.node));
    QUELT_RETURN_IF_ERROR(take_step(run_));
    std::vector<std::uint64_t> rows = frame_rows_between(first_row, frame_.row_count());
    const std::uint64_t position = column_position(binding.column);
    const StageBody window_stage = [&](std::span<const std::uint64_t> stage_rows) -> StageStatus {
      return evaluate_binding(window_context, id, stage_rows);
    };
    // The undo clears this one column for the template's rows and leaves the other bindings'
    // values in place.
    return run_stage_attempt(run_, rows, one_at_a_time, window_stage, [&] {
      for (std::uint64_t row : rows) clear_cell_validity(frame_, row, position);
    });
  }

  // Checks run in plain mode alone; in the other modes this does nothing, and a marking run notes
  // the step at the same points instead. The caller keeps one cursor for all calls, so it must not
  // be reset between columns.
  StageStatus check_completed_columns(std::span<const std::uint8_t> completed,
                                      std::uint64_t& cursor) {
    if (run_.mode != RunMode::Plain) return {};
    return run_column_checks(run_, context_for(*run_.host_rows), completed, cursor,
                             execution_state(run_.execution).check_results);
  }

  // The argument is the number of column stages finished: 0 once the templates are done, then 1, 2
  // and so on. A call may come just when the stage's reads are over.
  void release_read_columns(std::uint64_t stages) const {
    if (run_.input_holder != nullptr) run_.input_holder->release_read_columns(stages);
  }

  // Fills the cells that templates left open, one column at a time in completion order, so a
  // column may read those completed before it. The memo is renewed first because the frame now has
  // its final rows, and all of them count as completed.
  StageStatus run_column_stages() {
    relations_state(run_).memo.renew();
    completed_rows_ = frame_.row_count();
    std::vector<std::uint8_t> completed = region_completion_flags(plan_);
    std::uint64_t check_cursor = 0;
    // The false flag says that no column was finished at this point; it stands for the check of
    // the columns the templates completed themselves.
    if (run_.mode == RunMode::Marking) run_.marks.columns.push_back(ColumnMark{run_.step, false, 0});
    QUELT_RETURN_IF_ERROR(check_completed_columns(completed, check_cursor));
    // The row lists of every column, sized once to the frame and reused. In
    // a region of one template every row is that template's: its rows are
    // the missing rows themselves.
    const bool one_template = region_.end_template - region_.first_template == 1;
    LargeVector<std::uint64_t> missing = run_.buffers.take<std::uint64_t>(frame_.row_count());
    LargeVector<std::uint64_t> rows;
    if (!one_template) rows = run_.buffers.take<std::uint64_t>(frame_.row_count());
    std::uint64_t stages = 0;
    for (const ColumnId column : region_.completion_order) {
      QUELT_RETURN_IF_ERROR(take_step(run_));
      QUELT_RETURN_IF_ERROR(poll_stage_checkpoint(run_, RowStage{row_stage::Column{column}}));
      const std::uint64_t position = column_position(column);
      const bool one_at_a_time =
          row_at_a_time_mark(*run_.plan, RowStage{row_stage::Column{column}});
      // Every column prepares its own windows: the states of the column
      // before are let go, as a marking run always does.
      if (run_.grouping) renew_window_states(*run_.grouping, run_.buffers);
      missing.clear();
      // Lists the rows that have no value in this column yet. If one template binds the column and
      // another does not, just the second one's rows appear, so template values are not
      // overwritten.
      append_incomplete_rows(frame_, position, missing);
      std::optional<std::uint32_t> previous_node;
      bool first_group = true;
      for (const BindingId id : plan_.column_bindings(column)) {
        const PlanBinding binding = plan_.binding(id);
        std::vector<TemplateId> served(binding.templates.begin(), binding.templates.end());
        // Sorting fixes the order in which templates are served and makes the lowest id the one
        // whose context prepares the window.
        std::sort(served.begin(), served.end());
        // Neighbouring bindings that share a node share one preparation: nodes 7, 7, 9 prepare
        // twice. The step is taken even when no row is missing, so step counts follow from the
        // plan and not from the rows.
        if (first_group || previous_node != binding.node) {
          // The binding's window, if any, is prepared here once for the frame,
          // over the records the rows were built from: the driver source's,
          // or those of the driver relation.
          QUELT_RETURN_IF_ERROR(take_step(run_));
          QUELT_CHECK(!served.empty(), "a binding serves a template");
          const PlanTemplate first_served = plan_.row_template(served.front());
          QUELT_RETURN_IF_ERROR(prepare_binding_window(
              run_, template_context(served.front(), first_served), binding.node));
        }
        first_group = false;
        previous_node = binding.node;
        for (const TemplateId served_template : served) {
          const auto index = static_cast<std::uint32_t>(served_template.value - region_.first_template);
          std::span<const std::uint64_t> template_rows = missing;
          if (!one_template) {
            // The list is reused for each template, so a span over it is valid until the next
            // selection.
            select_rows_of_template(frame_, missing, index, rows);
            template_rows = rows;
          }
          const PlanTemplate row_template = plan_.row_template(served_template);
          const ColumnEvaluationContext context = template_context(served_template, row_template);
          QUELT_RETURN_IF_ERROR(take_step(run_));
          const StageBody column_stage = [&](std::span<const std::uint64_t> stage_rows) -> StageStatus {
            return evaluate_binding(context, id, stage_rows);
          };
          QUELT_RETURN_IF_ERROR(
              run_stage_attempt(run_, template_rows, one_at_a_time, column_stage, [&] {
                for (std::uint64_t row : template_rows) clear_cell_validity(frame_, row, position);
              }));
        }
      }
      // Has to be set before the check below, which would otherwise still take this column for
      // unfinished.
      completed[position] = 1;
      if (run_.mode == RunMode::Marking) {
        run_.marks.columns.push_back(ColumnMark{run_.step, true, position});
      }
      QUELT_RETURN_IF_ERROR(check_completed_columns(completed, check_cursor));
      // Comes after the checks, because they too are given a context over the host's driver rows.
      release_read_columns(++stages);
    }
    run_.buffers.give_back(std::move(missing));
    run_.buffers.give_back(std::move(rows));
    return {};
  }

  // The order of these members matters: the constructor derives the plan from the run and the
  // region from the plan, and members are initialized in the order declared here.
  RunState& run_;
  const PlanView& plan_;
  Frame& frame_;
  std::span<const RowSource* const> extra_;
  std::vector<TemplateRecord>& records_;
  PlanRegion region_;
  std::vector<FrameView> inputs_;
  std::vector<PairInputCopy> pair_inputs_;
  // The rows of the frame completed before the current template.
  std::uint64_t completed_rows_ = 0;
  // The selections of relation-driven templates, kept with their frames for
  // the column stages.
  std::map<std::uint32_t, RelationRows> relation_drivers_;
};

}  // namespace

// Runs the whole phase on the caller's frame. The status is held back so that the buffers are
// released after a failure as well. On failure the frame may be partly built, and the records
// cover just the templates that finished.
std::expected<void, ExecutionError> run_row_phase(RunState& run, Frame& frame,
                                                  std::span<const RowSource* const> driver_sources,
                                                  std::vector<TemplateRecord>& records) {
  RowPhaseRunner phase(run, frame, driver_sources, records);
  auto status = phase.run();
  // The later stages of the run do not evaluate column expressions, nor
  // take the row phase's buffers.
  run.buffers.release();
  return status;
}

// Flags, by position in the region, the columns that need no column stage because each template
// binds them. For columns a, b, c with one template binding a and b and another binding b, the
// result is 0, 1, 0. A region without templates leaves all flags at 1.
std::vector<std::uint8_t> region_completion_flags(const PlanView& plan) {
  const PlanRegion region = plan.region(0);
  const std::uint64_t columns = region.end_column - region.first_column;
  std::vector<std::uint8_t> completed(columns, 1);
  std::vector<std::uint8_t> by_template(columns);
  for (std::uint32_t id = region.first_template; id < region.end_template; ++id) {
    const PlanTemplate row_template = plan.row_template(TemplateId{id});
    std::fill(by_template.begin(), by_template.end(), std::uint8_t{0});
    for (std::uint32_t binding = row_template.first_binding; binding < row_template.end_binding;
         ++binding) {
      // Window bindings complete their columns too, before the column stages.
      const PlanBinding entry = plan.binding(BindingId{binding});
      QUELT_CHECK(entry.column.value >= region.first_column && entry.column.value < region.end_column,
                  "a column of the output region");
      by_template[entry.column.value - region.first_column] = 1;
    }
    for (std::uint64_t column = 0; column < columns; ++column) {
      // A column stays flagged just while each template so far has bound it; one template without
      // it clears the flag for good.
      completed[column] = static_cast<std::uint8_t>(completed[column] & by_template[column]);
    }
  }
  return completed;
}

// Replaces `selected` with those of `rows` that the template built, in their given order.
// `template_index` counts from the region's first template and is not a plan-wide id.
void select_rows_of_template(const Frame& frame, std::span<const std::uint64_t> rows,
                             std::uint32_t template_index, LargeVector<std::uint64_t>& selected) {
  selected.clear();
  for (std::uint64_t row : rows) {
    QUELT_CHECK_LT(row, frame.row_count(), "a listed row lies in the frame");
    std::uint32_t row_template = row_template_id(frame, row);
    // A row that carries no template is counted as the first template's, so it still gets its
    // missing columns.
    if (row_template == kNoRowTemplate) row_template = 0;
    if (row_template == template_index) selected.push_back(row);
  }
}

}  // namespace quelt
