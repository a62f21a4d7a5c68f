/*
 * Builds the frame in which a derived intermediate's records get their derived fields. Stored
 * fields are copied from the donor view into a new frame, then the donor region's bindings fill
 * the remaining columns under a context that points at that frame. The run's relation memo is
 * shared state: it is swapped for a new one while the donor region runs and put back afterwards. A
 * failure in that region is rewritten in the caller's terms before it is returned. For a single
 * current row, the current values, the key values and the candidate rows are found first, and a
 * record is chosen in the finished frame last.
 */
#include "core/dataset/columnar/relations/donor_frames.h"

#include <new>
#include <utility>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/columnar/relations/relations.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/relations/relations_state.h"
#include "core/dataset/columnar/evaluator/type_conformance.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

inline constexpr std::uint64_t kDonorColumnLimit = 1024;
inline constexpr std::uint64_t kDonorRowLimit = 10000000;
// This bound is tighter than the other two together: at 10000000 rows it admits 64 columns, and at
// 1024 columns it admits 625000 rows.
inline constexpr std::uint64_t kDonorCellLimit = 640000000;

ExecutionError donor_path_limit(const std::string& name, LimitResource resource, std::uint64_t limit,
                                std::uint64_t amount) {
  return ExecutionError(execution_failure::PathLimit{{name}, resource, limit, amount});
}

// Evaluates one binding over rows of a region's frame and stores its column.
std::expected<void, ExecutionError> complete_donor_binding(RunState& run,
                                                           const ColumnEvaluationContext& context,
                                                           Frame& frame, BindingId id,
                                                           std::uint64_t position,
                                                           std::span<const std::uint64_t> rows) {
  const PlanBinding binding = run.plan->binding(id);
  QUELT_ASSIGN_OR_RETURN(ColumnBuffer evaluated, evaluate_value_node(run, context, binding.node, rows, true));
  // Storing comes last, so a value that fails evaluation or type conformance never reaches the
  // frame.
  QUELT_ASSIGN_OR_RETURN(ColumnBuffer values, conform_column_type(run, context, id, std::move(evaluated), rows));
  store_column_rows(frame, rows, position, std::move(values));
  return {};
}

// The row keys a failure took from the failing donor row mean nothing to the
// caller, whose rows are keyed otherwise.
void drop_donor_row_values(ExecutionFailure& failure) {
  std::visit(
      [](auto& entry) {
        // The test is made at compile time for each alternative, so failures without a row_key
        // pass through unchanged and a new alternative that has one is handled without an edit
        // here.
        if constexpr (requires { entry.row_key; }) entry.row_key.reset();
      },
      static_cast<ExecutionFailure::variant&>(failure));
}

// Returns the first position whose name matches, or nothing when the caller has no such input. One
// caller here treats the empty result as a broken plan, the other passes it on as an unset input.
std::optional<std::uint64_t> caller_input_position(const PlanRegion& caller, std::string_view name) {
  for (std::uint64_t position = 0; position < caller.inputs.size(); ++position) {
    if (caller.inputs[position] == name) return position;
  }
  return std::nullopt;
}

}  // namespace

FrameView relation_donor_view(const RelationDeclaration& declaration,
                              const ColumnEvaluationContext& context) {
  QUELT_CHECK(declaration.source != RelationSourceKind::Pair, "a pair's donor rows are its joined rows");
  return relation_source_view(declaration, context);
}

// The result follows the donor's input order, so a donor input position indexes it directly. With
// donor inputs b, a and caller inputs a, b, it holds the caller's views 1 and 0.
std::vector<FrameView> map_donor_inputs(const PlanRegion& donor, const PlanRegion& caller,
                                        const ColumnEvaluationContext& caller_context) {
  std::vector<FrameView> views;
  views.reserve(donor.inputs.size());
  for (const std::string& name : donor.inputs) {
    const std::optional<std::uint64_t> position = caller_input_position(caller, name);
    // Reading an input the caller does not declare would read another table
    // in its place: plan verification refuses such a plan.
    QUELT_CHECK(position.has_value(), "a donor input is declared by its caller");
    QUELT_CHECK_LT(*position, caller_context.inputs.size(), "a declared input has its view");
    views.push_back(caller_context.inputs[*position]);
  }
  return views;
}

ExecutionError translate_donor_error(ExecutionError error, const RelationDeclaration& declaration,
                                     const PlanRegion& caller, const PlanRegion& donor) {
  ExecutionFailure failure = error.failure();
  drop_donor_row_values(failure);
  if (auto* read = std::get_if<execution_failure::FieldRead>(&failure)) {
    // A read that names an input carries a donor position, which is looked up by name again: donor
    // position 0 naming b becomes 1 when the caller lists a, b. A read without one gets the
    // relation's own input when the source is a declared input, and otherwise stays unset.
    if (read->input) {
      QUELT_CHECK_LT(*read->input, donor.inputs.size(), "a donor read names a donor input");
      read->input = caller_input_position(caller, donor.inputs[*read->input]);
    } else if (declaration.source == RelationSourceKind::Input) {
      read->input = declaration.input;
    }
  }
  return ExecutionError(std::move(failure));
}

std::expected<void, ExecutionError> complete_region_columns(RunState& run, std::uint32_t region_id,
                                                            Frame& frame,
                                                            std::span<const std::uint64_t> rows,
                                                            const ColumnEvaluationContext& context) {
  const PlanRegion region = run.plan->region(region_id);
  // Each column is stored before the next is evaluated, so a column can read those that come
  // earlier in this order.
  for (const ColumnId column : region.completion_order) {
    const std::span<const BindingId> bindings = run.plan->column_bindings(column);
    QUELT_CHECK(!bindings.empty(), "a donor column has a binding");
    // Column ids count across the plan while frame positions start at 0: with first_column 40, id
    // 43 lies at position 3. An id below first_column would wrap to a huge number and fail the
    // check that follows. A region with an empty column range uses the id itself.
    const std::uint64_t position =
        region.first_column == region.end_column ? column.value : column.value - region.first_column;
    QUELT_CHECK_LT(position, frame.column_count(), "a region column lies in its frame");
    const bool one_at_a_time = row_at_a_time_mark(*run.plan, RowStage{row_stage::Column{column}});
    for (const BindingId id : bindings) {
      // The list is rebuilt for each binding, so a later binding sees only rows that earlier ones
      // left uncompleted, and the first binding to complete a cell decides its value. Once no row
      // is left, the remaining bindings are not evaluated.
      std::vector<std::uint64_t> pending;
      for (const std::uint64_t row : rows) {
        if (!cell_completed(frame, row, position)) pending.push_back(row);
      }
      if (pending.empty()) break;
      // Row by row, each value is stored before the next row is evaluated, so a row can see the
      // results of those before it. The batch branch stores nothing until all pending rows are
      // evaluated.
      if (one_at_a_time || run.row_at_a_time) {
        for (const std::uint64_t row : pending) {
          const std::uint64_t single[1] = {row};
          QUELT_RETURN_IF_ERROR(complete_donor_binding(run, context, frame, id, position, single));
        }
      } else {
        QUELT_RETURN_IF_ERROR(complete_donor_binding(run, context, frame, id, position, pending));
      }
    }
  }
  return {};
}

std::expected<FrameWindow, ExecutionError> build_donor_frame(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t relation,
    const FrameView& donor_view, std::span<const OwnedCell> values, std::uint64_t chunk,
    const DonorRows& rows) {
  RelationMemo& memo = relations_state(run).memo;
  const PlanRelation& entry = run.plan->relation(relation);
  const RelationDeclaration& declaration = entry.declaration;
  QUELT_CHECK(declaration.derived, "a derived intermediate has derivations");
  QUELT_CHECK(entry.donor_region.has_value(), "a derived intermediate has a donor region");
  const std::uint32_t donor_id = *entry.donor_region;
  const PlanRegion donor = run.plan->region(donor_id);
  QUELT_CHECK(donor.first_driver_source < donor.end_driver_source, "a donor region has an input");
  const std::uint64_t fields = run.plan->driver_source_fields(donor.first_driver_source).size();
  const std::uint64_t view_rows = view_row_count(donor_view);
  if (fields > kDonorColumnLimit) {
    return std::unexpected(donor_path_limit(declaration.name, LimitResource::Columns, kDonorColumnLimit, fields));
  }
  if (view_rows > kDonorRowLimit) {
    return std::unexpected(donor_path_limit(declaration.name, LimitResource::Rows, kDonorRowLimit, view_rows));
  }
  // Both factors have passed their own limits by now, so the product is at most 10240000000 and
  // cannot overflow 64 bits. Keep this test after the other two.
  if (view_rows * fields > kDonorCellLimit) {
    return std::unexpected(
        donor_path_limit(declaration.name, LimitResource::Cells, kDonorCellLimit, view_rows * fields));
  }

  auto frame = std::make_shared<Frame>(new_frame_builder(donor.columns.size()));
  std::vector<std::uint64_t> donor_rows;
  try {
    // With Given, frame rows are numbered by place in the list: donor rows 7 and 12 become frame
    // rows 0 and 1. In the other forms the frame holds the whole view in order, so a donor row
    // number is also its frame row number, which AllCompleteGiven relies on below.
    if (rows.form == DonorRows::Form::Given) {
      donor_rows = rows.rows;
    } else {
      donor_rows.resize(view_rows);
      for (std::uint64_t row = 0; row < view_rows; ++row) donor_rows[row] = row;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  if (!reserve_frame_rows(*frame, donor_rows.size(), donor_rows.size())) {
    return std::unexpected(ExecutionError(execution_failure::Capacity{}));
  }
  const std::uint64_t stored = declaration.stored_fields;
  QUELT_CHECK_LE(stored, frame->column_count(), "stored donor fields are donor region columns");
  const std::optional<std::uint64_t> input =
      declaration.source == RelationSourceKind::Input ? std::optional(declaration.input) : std::nullopt;
  for (std::uint64_t ordinal = 0; ordinal < donor_rows.size(); ++ordinal) {
    const std::uint64_t donor_row = donor_rows[ordinal];
    const std::uint64_t sources[1] = {ordinal};
    const std::uint64_t row =
        append_builder_row(*frame, 0, RowOriginKind::BuiltRow, donor_row, sources);
    // Only the leading stored columns are written here. The columns after them stay uncompleted,
    // which is how complete_region_columns recognises them as work to do.
    for (std::uint64_t column = 0; column < stored; ++column) {
      auto cell = read_frame_cell(donor_view, donor_row, column);
      if (!cell) {
        return std::unexpected(
            ExecutionError(execution_failure::FieldRead{declaration.name, cell.error(), input, donor_row}));
      }
      write_frame_cell(*frame, row, column, *cell);
    }
  }

  const PlanRegion caller = run.plan->region(context.region);
  const std::vector<FrameView> inputs = map_donor_inputs(donor, caller, context);
  std::vector<std::uint64_t> complete;
  if (rows.form == DonorRows::Form::AllCompleteGiven) {
    complete = rows.rows;
  } else {
    complete.resize(frame->row_count());
    for (std::uint64_t row = 0; row < complete.size(); ++row) complete[row] = row;
  }
  // The window covers the same frame that is being completed, so derivations read the copied
  // fields and the columns completed so far through it.
  const FrameView block(frame_view::Window{frame.get(), 0, frame->row_count(), donor.columns});
  const DerivationContext derivation{values, chunk, &context, block};
  // The copy keeps the caller's other settings and redirects source, frame, region and inputs to
  // the donor. The caller's own context stays reachable through derivation, which must live until
  // completion ends.
  ColumnEvaluationContext completion = context;
  completion.source = block;
  completion.frame = frame.get();
  completion.region = donor_id;
  completion.inputs = inputs;
  completion.completed_rows = 0;
  completion.derivation = &derivation;
  completion.record = {};
  RelationMemo fresh = region_relation_state(*run.plan, donor_id);
  // Relations evaluated inside the donor region find their state through the same memo object, so
  // its contents are exchanged in place. The second swap comes before the result is tested, so an
  // error return also leaves the caller with its own memo.
  std::swap(memo, fresh);
  auto completed = complete_region_columns(run, donor_id, *frame, complete, completion);
  std::swap(memo, fresh);
  if (!completed) return std::unexpected(translate_donor_error(std::move(completed).error(), declaration, caller, donor));
  // The count is taken before the frame pointer is moved into the window, since the pointer is
  // empty after that.
  const std::uint64_t count = frame->row_count();
  return FrameWindow{std::move(frame), 0, count,
                     std::make_shared<const std::vector<FieldDescriptor>>(donor.columns.begin(), donor.columns.end())};
}

std::expected<std::vector<OwnedCell>, ExecutionError> evaluate_current_fields(
    RunState& run, const ColumnEvaluationContext& context, const RelationDeclaration& declaration,
    const RelationReference& reference, bool present, std::uint64_t row) {
  std::vector<OwnedCell> values;
  values.reserve(declaration.current_fields.size());
  // Values keep the order of current_fields, and the first field that fails ends the evaluation.
  for (const CurrentField& field : declaration.current_fields) {
    QUELT_ASSIGN_OR_RETURN(OwnedCell value,
                           read_current_field(run, context, reference, field, declaration.name, present, row));
    values.push_back(std::move(value));
  }
  return values;
}

std::expected<std::pair<FrameWindow, RelationResult>, ExecutionError> materialize_selected_donor(
    RunState& run, const ColumnEvaluationContext& context, std::uint32_t relation,
    const RelationReference& reference, std::uint64_t row, bool candidates_only) {
  RelationMemo& memo = relations_state(run).memo;
  const RelationDeclaration& declaration = run.plan->relation(relation).declaration;
  QUELT_CHECK(declaration.derived, "an intermediate deriving matched records has derivations");
  QUELT_ASSIGN_OR_RETURN(const std::vector<OwnedCell> values,
                         evaluate_current_fields(run, context, declaration, reference, true, row));
  QUELT_ASSIGN_OR_RETURN(const RelationKeyValues keys, select_relation_key_values(run, context, declaration, row));
  const FrameView donor_view = relation_donor_view(declaration, context);
  std::vector<std::uint64_t> candidates;
  QUELT_RETURN_IF_ERROR(find_relation_candidates(memo, run.seed, relation, declaration, donor_view, keys, candidates));
  // The candidates are donor row numbers. If they are 2 and 5 of six rows, Given yields a frame of
  // two rows, both completed, while AllCompleteGiven yields six rows with only 2 and 5 completed.
  // With no candidates, no binding is evaluated in either form.
  const DonorRows rows{candidates_only ? DonorRows::Form::Given : DonorRows::Form::AllCompleteGiven,
                       std::move(candidates)};
  // A chunk of 0 makes the one set of current values serve every donor row, which fits because a
  // single current row is being answered.
  QUELT_ASSIGN_OR_RETURN(FrameWindow window,
                         build_donor_frame(run, context, relation, donor_view, values, 0, rows));
  QUELT_CHECK(context.frame != nullptr, "a current row lies in its frame");
  QUELT_CHECK_LT(row, context.frame->row_count(), "a current row lies in its frame");
  const RelationMemoKey key = row_origin(*context.frame, row);
  // The frame is recorded before a record is chosen, so it stays in the memo even when the choice
  // fails. The key is the row's origin, not its position in the frame.
  memo.record_frame(relation, key, window);
  const PlanRegion region = run.plan->region(context.region);
  const RelationSelectionRequest request{key, reference, relation,
                                         relation_source_name(declaration, region.inputs), row};
  QUELT_ASSIGN_OR_RETURN(const RelationResult result,
                         choose_relation_row(run, context, request, relation_frame_view(window), &keys, true));
  return std::pair{std::move(window), result};
}

}  // namespace quelt
