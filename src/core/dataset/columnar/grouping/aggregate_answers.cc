/*
 * Computes one aggregate's value for one output row from the related rows already selected for it.
 * evaluate_aggregate_selection first fills the derived columns, then reduces each binding to an
 * answer, and finally returns either the answer of a single variable or the result of the
 * expression around the reductions. Answers are matched to bindings by index, so their order must
 * stay the same throughout. One name reader serves both the reductions and the final expression,
 * and its current row is set before each evaluation. Failures of reductions, expressions and
 * conversions are turned here into the ExecutionError the run reports.
 */
#include "core/dataset/columnar/grouping/aggregate_answers.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/conversion/conversion_diagnostic.h"
#include "core/conversion/scalar_conversion.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/grouping/aggregate_rows.h"
#include "core/dataset/columnar/plan/aggregate_plan.h"
#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/cell_order.h"
#include "core/dataset/columnar/evaluator/column_expressions.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/buffers/key_index.h"
#include "core/dataset/columnar/plan/node_field_reader.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/relations/relation_frames.h"
#include "core/dataset/columnar/relations/relation_reads.h"
#include "core/dataset/columnar/relations/relations.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/diagnostic/catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/evaluation_context.h"
#include "core/expression/evaluation_diagnostic.h"
#include "core/expression/truth_evaluator.h"
#include "core/expression/value_evaluator.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/specification/aggregates/aggregate_diagnostic.h"
#include "core/value/scalar_order.h"
#include "core/value/value_kinds.h"

namespace quelt {
namespace {

// A derive step's value that does not convert to its declared type is
// counted under the step's unconvertible handler, the kind the plan
// registers it with.
inline constexpr std::uint8_t kAggregateFallbackKind = 4;

// The values the derive steps read besides the related record, laid out
// row-major with `width` cells per selected record: the variables (filled
// in as the steps compute them), then the current row's values of
// `derive_current`, read once at output row `row` and copied to every
// record.
std::expected<std::vector<OwnedCell>, ExecutionError> derive_step_values(
    RunState& run, const ColumnEvaluationContext& context, const AggregatePlan& plan,
    std::uint64_t records, std::uint64_t row) {
  // With two derived columns, one current read and three records, the width is 3 and there are 9
  // cells; record 1 keeps its current value in cell 1 * 3 + 2 + 0 = 5. derive_aggregate_columns
  // computes the same width and must stay in step with this layout.
  const std::uint64_t width = plan.derived.size() + plan.derive_current.size();
  std::vector<OwnedCell> values(records * width);
  for (std::size_t index = 0; index < plan.derive_current.size(); ++index) {
    const AggregateCurrentRead& current = plan.derive_current[index];
    std::expected<OwnedCell, ExecutionError> read;
    // Only a relation without a join is evaluated by name here; a joined relation and every other
    // kind of read go through read_bound_reference.
    if (current.read.kind == ReadKind::Relation &&
        run.plan->relation(current.read.first).join == nullptr) {
      // Counted under the handlers of the step that reads it.
      read = evaluate_named_relation(run, context, RelationReference{false, 0, current.name},
                                     current.read.first, current.read.second, row, true);
    } else {
      read = read_bound_reference(run, context, current.read, current.name, row);
    }
    if (!read) return std::unexpected(std::move(read).error());
    const OwnedCell& cell = *read;
    for (std::uint64_t record = 0; record < records; ++record) {
      values[record * width + plan.derived.size() + index] = cell;
    }
  }
  return values;
}

// The derived cells of every selected row, column by column over a scratch
// frame whose row k stands for the k-th selected related row. A step reads
// the variables of the steps before it, and the current row's values, as
// the current values of its record.
std::expected<void, ExecutionError> derive_aggregate_columns(
    RunState& run, const ColumnEvaluationContext& context, const AggregatePlan& plan,
    AggregateRowCells& cells, const std::vector<std::uint64_t>& selected, std::uint64_t row) {
  // Sorting a copy leaves the selection's own order alone. From here on derived[k] belongs to
  // derived_rows[k], the k-th smallest selected row, and not to the k-th row of the selection.
  cells.derived_rows = selected;
  std::sort(cells.derived_rows.begin(), cells.derived_rows.end());
  cells.derived.assign(cells.derived_rows.size(), std::vector<OwnedCell>(plan.derived.size()));
  // With nothing selected no step runs and the current row is not read, so neither can fail.
  if (cells.derived_rows.empty()) return {};
  Frame scratch = new_frame_builder(context.frame->column_count());
  for (const std::uint64_t related : cells.derived_rows) {
    // Each scratch row names its related row as its only source row, which ties evaluation on the
    // scratch frame back to the related record.
    const std::uint64_t sources[] = {related};
    append_builder_row(scratch, kNoRowTemplate, RowOriginKind::BuiltRow, related, sources);
  }
  // The copy keeps the caller's context untouched. Source and frame have to change together,
  // because the source rows recorded in the scratch frame number rows of the related view. The run
  // bounds are reset as they described the caller's frame.
  ColumnEvaluationContext related_context = context;
  related_context.source = cells.related.view;
  related_context.frame = &scratch;
  related_context.run_first = 0;
  related_context.run_end = kRunToFrameEnd;
  const std::uint64_t width = plan.derived.size() + plan.derive_current.size();
  QUELT_ASSIGN_OR_RETURN(std::vector<OwnedCell> step_values,
                         derive_step_values(run, context, plan, cells.derived_rows.size(), row));
  // The steps keep a pointer to the outer context for the current row, and related_context points
  // at them in turn; both are locals that last until the loops below are done.
  const DerivationContext steps{step_values, width, &context, cells.related.view};
  related_context.derivation = &steps;
  std::vector<std::uint64_t> scratch_rows(cells.derived_rows.size());
  for (std::uint64_t position = 0; position < scratch_rows.size(); ++position)
    scratch_rows[position] = position;
  // Each step is finished for all records before the next begins, since a later step may read any
  // variable computed earlier. Swapping the two loops would break the evaluation by whole columns.
  for (std::size_t derived = 0; derived < plan.derived.size(); ++derived) {
    const AggregateDerivedColumn& column = plan.derived[derived];
    QUELT_ASSIGN_OR_RETURN(
        ColumnBuffer values,
        evaluate_value_node(run, related_context, column.node, scratch_rows, false));
    for (std::uint64_t position = 0; position < scratch_rows.size(); ++position) {
      ScalarConversion converted =
          convert_scalar(own_cell(read_column_cell(values, position)), column.type);
      if (!converted.converted()) {
        // Without a fallback the first value that fails to convert ends the whole aggregate. The
        // error carries the key of the output row, not of the related record.
        if (column.fallback_handler.empty()) {
          return std::unexpected(ExecutionError(execution_failure::Conversion{
              new_conversion_context(converted, column.label), column.label,
              read_complete_row_key(*run.plan, context, row), row}));
        }
        if (auto refused = intern_handler_name(run.handlers, run.plan->handlers(),
                                               column.fallback_handler, kAggregateFallbackKind)) {
          return std::unexpected(unavailable_handler_failure(*refused));
        }
        // The fallback must convert to the declared type as well; if it does not, the aggregate
        // fails even though a handler is named.
        converted = convert_scalar(column.fallback, column.type);
        if (!converted.converted()) {
          return std::unexpected(ExecutionError(execution_failure::Conversion{
              new_conversion_context(converted, column.label), column.label,
              read_complete_row_key(*run.plan, context, row), row}));
        }
      }
      // The copy for later steps must come before the move into the result, which gives up the
      // converted cell. Both hold the converted value, so later steps see the declared type and
      // any fallback.
      step_values[position * width + derived] = converted.cell();
      cells.derived[position][derived] = std::move(converted).take_cell();
    }
  }
  return {};
}

// The view the group key record reads the current row's first source row
// from: an aggregate read through its region's driver source reads the
// driver source of the row's template, any other the context's source.
FrameView group_key_view(const RunState& run, const ColumnEvaluationContext& context,
                         const AggregatePlan& plan, std::uint64_t row) {
  if (!plan.region || !row_has_template(*context.frame, row)) return context.source;
  const std::uint64_t driver =
      region_driver_source_index(*run.plan, context.region, row_template_id(*context.frame, row));
  // Driver numbers above 0 count the inputs from one, so driver 2 is inputs[1]; 0 means the
  // context's own source.
  if (driver == 0) return context.source;
  QUELT_CHECK_LE(driver, context.inputs.size(), "a template's driver source is a declared input");
  return context.inputs[driver - 1];
}

// The group key record of the current output row for the multiple-records
// diagnostic: the aggregate's group_by columns, or without them the group
// keys of the row's template (none for a row without a template or an
// ungrouped template), read at the row's first source row. An aggregate
// over the grouped output rows names its group_by columns with the row's
// own cells.
std::expected<std::vector<aggregate_error::GroupKey>, ExecutionError> aggregate_group_key_record(
    const RunState& run, const ColumnEvaluationContext& context, const AggregatePlan& plan,
    std::uint64_t row) {
  std::vector<aggregate_error::GroupKey> keys;
  QUELT_CHECK(context.frame != nullptr, "an aggregate reads its frame");
  // Grouped output rows carry their key cells themselves, so these are read from the frame by
  // output row and no source row is needed.
  if (plan.group_by.empty() && std::holds_alternative<aggregate_source::Grouped>(plan.source)) {
    const std::span<const FieldDescriptor> columns = run.plan->region(context.region).columns;
    for (const std::uint64_t column : plan.group_keys) {
      QUELT_CHECK_LT(column, columns.size(), "a group_by column of the region");
      keys.push_back(aggregate_error::GroupKey{
          columns[column].name, read_builder_owned_cell(*context.frame, row, column)});
    }
    return keys;
  }
  const FrameView view = group_key_view(run, context, plan, row);
  std::vector<std::pair<std::string_view, std::uint64_t>> columns;
  // The aggregate's own group_by wins over the template's keys; a row with neither leaves the list
  // empty.
  if (!plan.group_by.empty()) {
    for (const auto& [name, column] : plan.group_by) columns.emplace_back(name, column);
  } else if (row_has_template(*context.frame, row)) {
    const PlanRegion region = run.plan->region(context.region);
    // The row holds a template number local to its region. With first_template 4 and local number
    // 2 the plan's template is 6, which must lie below end_template.
    const std::uint64_t template_id =
        std::uint64_t{region.first_template} + row_template_id(*context.frame, row);
    QUELT_CHECK_LT(template_id, region.end_template, "a row's template lies in its region");
    const PlanTemplate row_template =
        run.plan->row_template(TemplateId{static_cast<std::uint32_t>(template_id)});
    const std::span<const FieldDescriptor> fields = frame_view_fields(view);
    for (const std::uint64_t column : row_template.group_keys) {
      QUELT_CHECK_LT(column, fields.size(), "a template's group key is a driver field");
      columns.emplace_back(fields[column].name, column);
    }
  }
  // Returning before the source rows are looked up lets a row without key columns pass without the
  // check that it has a source row.
  if (columns.empty()) return keys;
  const RowSourceRows sources = row_source_rows(*context.frame, row);
  QUELT_CHECK(!sources.empty(), "an output row has a source row");
  for (const auto& [name, column] : columns) {
    auto cell = read_frame_cell(view, sources.front(), column);
    if (!cell) {
      // A key that cannot be read replaces the multiple-records diagnostic with this read failure.
      return std::unexpected(ExecutionError(execution_failure::FieldRead{
          std::string(name), cell.error(), std::nullopt, sources.front()}));
    }
    keys.push_back(aggregate_error::GroupKey{std::string(name), own_cell(*cell)});
  }
  return keys;
}

std::optional<DiagnosticKind> aggregate_arithmetic_kind(const ArithmeticFailure& failure) {
  // Indexed by the failure's alternative, so the entries must follow the order of
  // ArithmeticFailure's alternatives; reordering them there or adding one requires the same change
  // here.
  static constexpr DiagnosticKind kinds[] = {
      DiagnosticKind::IntegerOverflow, DiagnosticKind::DivisionByZero,
      DiagnosticKind::SqrtOfNegative,  DiagnosticKind::LnOfNonpositive,
      DiagnosticKind::InvalidPower,    DiagnosticKind::InvalidProbability};
  return kinds[failure.index()];
}

ExecutionError aggregate_arithmetic_failure(RunState& run, const ColumnEvaluationContext& context,
                                            const AggregatePlan& plan,
                                            std::optional<DiagnosticKind> kind,
                                            std::string reason, std::uint64_t row) {
  // A row key is attached only for kinds of the derivation phase. Failures without a kind, such as
  // a count overflow, carry just their reason.
  std::optional<RowKey> key;
  if (kind && describe_diagnostic_kind(*kind).phase == Phase::Derivation) {
    key = read_complete_row_key(*run.plan, context, row);
  }
  return ExecutionError(
      execution_failure::AggregateArithmetic{plan.name, kind, std::move(reason), std::move(key)});
}

std::string aggregate_binding_text(const AggregatePlan& plan, const AggregateBinding& binding) {
  // A binding that is not a plain field has no single name to show, so messages quote the
  // aggregate's expression instead.
  return binding.kind == AggregateBindingKind::Field ? binding.field : plan.expression_text;
}

// One binding's values reduced, every reduction failure turned into the
// failure the run reports.
std::expected<OwnedCell, ExecutionError> reduce_binding_values(
    RunState& run, const ColumnEvaluationContext& context, const AggregatePlan& plan,
    const AggregateBinding& binding, std::span<const CellRef> values, std::uint64_t row) {
  auto reduced = apply_reduction(values, binding.reducer, plan.options, plan.expression_text);
  if (reduced) return std::move(*reduced);
  // A reference into `reduced`, which has to stay alive while the failure is examined below.
  ReductionFailure& failure = reduced.error();
  if (const auto* several = std::get_if<reduction_failure::MoreThanOneValue>(&failure)) {
    // Building the group keys reads cells and can fail itself; that error is then returned in
    // place of the diagnostic.
    QUELT_ASSIGN_OR_RETURN(auto group_keys, aggregate_group_key_record(run, context, plan, row));
    const AggregateError error = aggregate_error::MultipleRecords{
        plan.name, plan.expression_text, plan.region, several->count, plan.name,
        std::move(group_keys)};
    std::optional<Diagnostic> diagnostic = aggregate_error_diagnostic(error);
    if (!diagnostic) return std::unexpected(ExecutionError(execution_failure::Representation{}));
    std::optional<RowKey> key;
    // The row key is added only for an aggregate that belongs to a region.
    if (plan.region) key = read_complete_row_key(*run.plan, context, row);
    return std::unexpected(
        ExecutionError(execution_failure::Cell{std::move(*diagnostic), std::move(key)}));
  }
  if (std::holds_alternative<reduction_failure::NotComparable>(failure)) {
    std::vector<ValueKind> kinds;
    // Lists the kind of each present value in input order, repeats included; missing values have
    // no part in the comparison problem being reported.
    kinds.reserve(values.size());
    for (const CellRef& value : values) {
      if (!std::holds_alternative<Missing>(value)) kinds.push_back(value_kind_of(value));
    }
    const AggregateError error = aggregate_error::IncomparableSources{
        plan.name, plan.expression_text, aggregate_binding_text(plan, binding), std::move(kinds)};
    std::optional<Diagnostic> diagnostic = aggregate_error_diagnostic(error);
    if (!diagnostic) return std::unexpected(ExecutionError(execution_failure::Representation{}));
    return std::unexpected(ExecutionError(execution_failure::Cell{std::move(*diagnostic), {}}));
  }
  if (const auto* text = std::get_if<reduction_failure::NotConvertible>(&failure)) {
    QUELT_CHECK_LT(text->position, values.size(), "an unwritable value of the reduction");
    // The reduction reports just the position of the text it could not write, so the conversion is
    // run again to recover its details. Should it succeed this time, there is nothing to describe
    // and a Representation failure is returned.
    const ScalarConversion conversion =
        convert_scalar(own_cell(values[text->position]), ColumnType::Str);
    if (conversion.converted()) {
      return std::unexpected(ExecutionError(execution_failure::Representation{}));
    }
    return std::unexpected(ExecutionError(
        execution_failure::Conversion{new_conversion_context(conversion, plan.name), plan.name,
                                      read_complete_row_key(*run.plan, context, row), row}));
  }
  if (const auto* refused = std::get_if<reduction_failure::NotNumeric>(&failure)) {
    return std::unexpected(ExecutionError(execution_failure::ReductionInput{
        plan.name, plan.expression_text, aggregate_binding_text(plan, binding),
        static_cast<std::uint8_t>(binding.reducer), refused->kind}));
  }
  if (std::holds_alternative<reduction_failure::IntegerOverflow>(failure)) {
    return std::unexpected(aggregate_arithmetic_failure(
        run, context, plan, DiagnosticKind::IntegerOverflow, "integer overflow", row));
  }
  // A domain failure is reported as the logarithm of a non-positive number, whichever reducer
  // raised it.
  if (std::holds_alternative<reduction_failure::Domain>(failure)) {
    return std::unexpected(aggregate_arithmetic_failure(
        run, context, plan, DiagnosticKind::LnOfNonpositive, "logarithm of a non-positive number",
        row));
  }
  if (const auto* arithmetic = std::get_if<reduction_failure::Arithmetic>(&failure)) {
    return std::unexpected(aggregate_arithmetic_failure(
        run, context, plan, aggregate_arithmetic_kind(arithmetic->failure), "arithmetic", row));
  }
  // Whatever was not matched above and is no count overflow is described as a joined text that is
  // too long. A new failure alternative therefore needs its own branch before this line.
  const char* reason = std::holds_alternative<reduction_failure::CountOverflow>(failure)
                           ? "count overflow"
                           : "joined text too long";
  return std::unexpected(aggregate_arithmetic_failure(run, context, plan, std::nullopt, reason, row));
}

OwnedCell aggregate_numeric_cell(const NumericValue& value) {
  return std::visit([](const auto& number) { return OwnedCell(number); }, value);
}

ExecutionError aggregate_expression_failure(RunState& run, const ColumnEvaluationContext& context,
                                            EvaluationFailure& failure, std::uint64_t row) {
  std::optional<RowKey> key;
  // The kind has to be read before the failure is moved into the error. As with arithmetic
  // failures, only the derivation phase gets a row key.
  const auto kind = evaluation_diagnostic_kind(failure.cause);
  if (kind && describe_diagnostic_kind(*kind).phase == Phase::Derivation) {
    key = read_complete_row_key(*run.plan, context, row);
  }
  return ExecutionError(execution_failure::Expression{std::move(failure), std::move(key)});
}

// The answers of every binding over the selection.
std::expected<std::vector<OwnedCell>, ExecutionError> aggregate_answers(
    RunState& run, const ColumnEvaluationContext& context, const AggregatePlan& plan,
    const AggregateRowCells& cells, const AggregateSelection& selection,
    const PreparedExpression* prepared, AggregateNameReader& reader, std::uint64_t row) {
  // STR_JOIN bindings see the rows under order_by, sorted stably.
  std::vector<std::uint64_t> sorted;
  const bool joins = std::any_of(plan.bindings.begin(), plan.bindings.end(),
                                 [](const AggregateBinding& binding) {
                                   return binding.reducer == Reducer::StrJoin;
                                 });
  // The sort is skipped unless some binding joins text, there are order terms and rows exist.
  // `sorted` then stays empty, and the loop below takes that as the sign to use the selection's
  // order.
  if (joins && !plan.order_by.empty() && !selection.rows.empty()) {
    std::vector<std::pair<std::uint64_t, std::vector<CellRef>>> records;
    records.reserve(selection.rows.size());
    for (const std::uint64_t related : selection.rows) {
      std::vector<CellRef> keys;
      for (const RelationOrderTerm& term : plan.order_by) {
        // All order cells are read before sorting because a read can fail, and the comparator has
        // no way to return an error.
        QUELT_ASSIGN_OR_RETURN(const CellRef cell, cells.read(related, term.column));
        keys.push_back(cell);
      }
      records.emplace_back(related, std::move(keys));
    }
    std::stable_sort(records.begin(), records.end(), [&](const auto& left, const auto& right) {
      for (std::size_t term = 0; term < plan.order_by.size(); ++term) {
        const std::weak_ordering order = compare_cells_for_order(
            left.second[term], right.second[term],
            CellOrder{plan.order_by[term].descending, plan.order_by[term].missing_first});
        // The first term that tells two records apart decides. When all terms tie, neither is less
        // and the stable sort keeps the selection's order.
        if (order != 0) return order < 0;
      }
      return false;
    });
    for (const auto& record : records) sorted.push_back(record.first);
  }

  std::vector<OwnedCell> answers;
  answers.reserve(plan.bindings.size());
  // Each pass adds exactly one answer or returns an error, so answers[i] belongs to
  // plan.bindings[i]; evaluate_aggregate_selection relies on this.
  for (const AggregateBinding& binding : plan.bindings) {
    const std::vector<std::uint64_t>& rows =
        !sorted.empty() && binding.reducer == Reducer::StrJoin ? sorted : selection.rows;
    if (rows.empty()) {
      // An empty selection answers missing for every kind of binding, a row count included, so a
      // count over no rows is not 0 here.
      answers.emplace_back(Missing{});
      continue;
    }
    switch (binding.kind) {
      case AggregateBindingKind::RowCount:
        answers.emplace_back(static_cast<std::int64_t>(rows.size()));
        break;
      case AggregateBindingKind::Field: {
        // The field's position indexes plan.fields, which in turn gives the column that cells.read
        // expects.
        const std::uint64_t field = reader.find_field(binding.field)->position;
        std::vector<CellRef> values;
        values.reserve(rows.size());
        for (const std::uint64_t related : rows) {
          QUELT_ASSIGN_OR_RETURN(const CellRef cell,
                                 cells.read(related, plan.fields[field].column));
          values.push_back(cell);
        }
        QUELT_ASSIGN_OR_RETURN(OwnedCell answer,
                               reduce_binding_values(run, context, plan, binding, values, row));
        answers.push_back(std::move(answer));
        break;
      }
      case AggregateBindingKind::Expression: {
        QUELT_CHECK(prepared != nullptr && binding.reduction.has_value(),
                    "an expression binding evaluates its reduction's argument");
        std::vector<OwnedCell> owned;
        // The computed numbers need an owner, because the reduction takes only borrowed cells. The
        // list is completed before anything borrows from it, so no later push can move a cell that
        // is already referred to.
        owned.reserve(rows.size());
        for (const std::uint64_t related : rows) {
          // Points the shared reader at the record whose names the argument is about to read.
          reader.row = related;
          auto value = evaluate_reduction_argument(*prepared, *binding.reduction, reader);
          // The reader's own failure is checked before the evaluator's result, so a failed cell
          // read is reported as itself rather than as an expression failure.
          if (auto failure = reader.take_failure()) return std::unexpected(std::move(*failure));
          if (!value) {
            return std::unexpected(aggregate_expression_failure(run, context, *value.error(), row));
          }
          owned.push_back(aggregate_numeric_cell(*value));
        }
        std::vector<CellRef> values;
        values.reserve(owned.size());
        for (const OwnedCell& cell : owned) values.push_back(borrow_cell(cell));
        QUELT_ASSIGN_OR_RETURN(OwnedCell answer,
                               reduce_binding_values(run, context, plan, binding, values, row));
        answers.push_back(std::move(answer));
        break;
      }
    }
  }
  return answers;
}

}  // namespace

std::expected<OwnedCell, ExecutionError> evaluate_aggregate_selection(
    RunState& run, const ColumnEvaluationContext& context, const AggregatePlan& plan,
    AggregateRowCells& cells, const AggregateSelection& selection, std::uint64_t row) {
  // Must run before anything reads a cell, since field bindings, order terms and expressions may
  // all name derived columns.
  if (!plan.derived.empty()) {
    QUELT_RETURN_IF_ERROR(derive_aggregate_columns(run, context, plan, cells, selection.rows, row));
  }
  AggregateNameReader reader(cells);
  std::optional<PreparedExpression> prepared;
  // An aggregate that only returns a variable may have no expression; the null pointer passed on
  // below is then acceptable unless a binding has to evaluate an argument.
  if (plan.expression != nullptr) prepared.emplace(*plan.expression, reader);
  QUELT_ASSIGN_OR_RETURN(std::vector<OwnedCell> answers,
                         aggregate_answers(run, context, plan, cells, selection,
                                           prepared ? &*prepared : nullptr, reader, row));
  // A variable returns its binding's answer as it stands, so it can be text or missing, while the
  // expression path below always ends in a number.
  if (plan.variable) {
    QUELT_CHECK_LT(*plan.variable, answers.size(), "the aggregate's variable is a binding");
    return std::move(answers[*plan.variable]);
  }
  QUELT_CHECK(prepared.has_value(), "an expression aggregate holds its expression");
  const BoundExpression& bound = *plan.expression;
  // Results are ordered by reduction node, not by binding. If the bindings hold reductions {1, 0},
  // results[0] takes answers[1] and results[1] takes answers[0].
  std::vector<OwnedCell> results(bound.reductions.size());
  for (std::size_t entry = 0; entry < bound.reductions.size(); ++entry) {
    const auto binding =
        std::find_if(plan.bindings.begin(), plan.bindings.end(), [entry](const AggregateBinding& b) {
          // A binding without a reduction holds an empty optional, which equals no entry number
          // and is passed over.
          return b.reduction == entry;
        });
    QUELT_CHECK(binding != plan.bindings.end(), "every reduction node has its binding");
    results[entry] = answers[static_cast<std::size_t>(binding - plan.bindings.begin())];
  }
  // The expression bindings leave the reader on the last record they visited, so its row must be
  // set again. Names outside the reductions are read at the selection's first row, or with no row
  // when nothing was selected.
  reader.row = selection.any ? std::optional<std::uint64_t>(selection.first) : std::nullopt;
  auto value = evaluate_with_reductions(*prepared, reader, results);
  // As in the bindings, a failed read takes precedence over the evaluator's error.
  if (auto failure = reader.take_failure()) return std::unexpected(std::move(*failure));
  if (!value) return std::unexpected(aggregate_expression_failure(run, context, *value.error(), row));
  return aggregate_numeric_cell(*value);
}

}  // namespace quelt
