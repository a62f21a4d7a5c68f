/*
 * Tests a finished frame in two stages: first that each row has a complete key no other row
 * shares, then the plan's dataset checks in plan order. run_assertion_checks drives both, and the
 * runner it creates appends the outcome of the dataset checks to one result list shared with the
 * caller. A check that merely fails records a result and lets the next one run, whereas an
 * evaluation error or a stop returns at once. A key failure is held back until the dataset checks
 * are done, and blocking results then turn the whole list into a failure. Columns are handled as
 * positions counted from the first column of region 0, rows as frame row numbers.
 */
#include "core/dataset/columnar/execution/assertion_checks.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/check_declarations.h"
#include "core/dataset/columnar/execution/column_check_run.h"
#include "core/dataset/columnar/execution/execution_state.h"
#include "core/dataset/columnar/plan/column_checks.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_events.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/columnar/execution/verification_reads.h"
#include "core/diagnostic/diagnostic.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

using AssertionStatus = std::expected<void, ExecutionError>;

// A run without an observer passes null, and the event is then dropped.
void send_phase_event(RunEventSink* observer, RunEvent event) {
  if (observer != nullptr) observer->run_event(event);
}

// The frame's rows grouped by the columns after the table limits are
// checked against the frame's real size.
std::expected<CheckRowGroups, ExecutionError> group_frame_rows_checked(
    const Frame& frame, std::span<const std::uint64_t> columns) {
  // The error side is a variant: a rejected column selection is translated into an execution
  // failure, and what remains must be an ExecutionError, which is passed on unchanged.
  auto groups = group_check_rows(frame, columns, 0);
  if (groups) return std::move(*groups);
  if (const auto* selection = std::get_if<ColumnSelection>(&groups.error())) {
    return std::unexpected(key_columns_failure(*selection));
  }
  return std::unexpected(std::get<ExecutionError>(std::move(groups).error()));
}

// The same grouping as offsets into one member list, for a caller that only
// walks the groups: no list per group is made.
std::expected<RowGroups, ExecutionError> group_frame_rows_flat(const Frame& frame,
                                                               std::span<const std::uint64_t> columns) {
  // The selection is tested before grouping, so an unusable column position ends here as a failure
  // and is not used to read cells.
  const ColumnSelection selection =
      check_column_selection(columns, frame.column_count(), frame.row_count(), 0);
  if (!std::holds_alternative<column_selection::Selected>(selection)) {
    return std::unexpected(key_columns_failure(selection));
  }
  return group_rows_by_key(frame.row_count(), columns, frame, random_hash_seed());
}

// The rows whose cell of the column is missing: read from the column's
// validity when it holds every row, cell by cell otherwise.
std::vector<std::uint64_t> missing_key_rows(const Frame& frame, std::uint64_t column) {
  const std::uint64_t rows = frame.row_count();
  // Both conditions guard the direct read: the position must lie inside the frame, and the column
  // must already hold a cell for every row. A column shorter than the frame goes through the cell
  // reads below, which yield the rows in ascending order.
  if (column < frame.column_count() && frame.columns[column].rows() >= rows) {
    return missing_rows_of_column(frame.columns[column], rows);
  }
  std::vector<std::uint64_t> missing;
  for (std::uint64_t row = 0; row < rows; ++row) {
    if (std::holds_alternative<Missing>(read_builder_cell(frame, row, column))) {
      missing.push_back(row);
    }
  }
  return missing;
}

// Turns plan-wide column ids into positions within region 0, keeping their order and repeats. With
// first_column 10 and end_column 14, id 12 becomes 2. Id 7 lies before the region, where a plain
// unsigned subtraction would wrap, so it becomes 4, the region's width, which is no valid
// position.
std::vector<std::uint64_t> dataset_column_positions(const PlanView& plan,
                                                    std::span<const ColumnId> columns) {
  const PlanRegion region = plan.region(0);
  std::vector<std::uint64_t> positions;
  positions.reserve(columns.size());
  for (const ColumnId column : columns) {
    // A column outside the region is left to the column selection check.
    positions.push_back(column.value >= region.first_column
                            ? column.value - region.first_column
                            : std::uint64_t{region.end_column} - region.first_column);
  }
  return positions;
}

// Gives one entry per listed row, in the order of the list, pairing the row's key cells with its
// row number. Rows listed twice appear twice.
FailingKeys keys_of_rows(const Frame& frame, std::span<const std::uint64_t> keys,
                         std::span<const std::uint64_t> rows) {
  FailingKeys failing(keys.size());
  for (const std::uint64_t row : rows) failing.push_back(collect_key_cells(frame, keys, row), row);
  return failing;
}

// Holds references to the run, the context and the result list, so it must not outlive them. The
// constructor dereferences context.frame, which the caller has to have tested for null.
class AssertionRunner {
 public:
  AssertionRunner(RunState& run, const ColumnEvaluationContext& context, CheckResults& results)
      : run_(run),
        plan_(*run.plan),
        context_(context),
        frame_(*context.frame),
        keys_(output_key_positions(plan_)),
        results_(results) {}

  // Gathers its results in a list of its own and returns them inside the error, not through
  // results_, so the caller can hold a key failure while the dataset checks fill the shared list.
  AssertionStatus check_output_keys() {
    const std::uint64_t rows = frame_.row_count();
    CheckResults key_results;
    for (std::uint64_t key = 0; key < keys_.size(); ++key) {
      const std::vector<std::uint64_t> missing = missing_key_rows(frame_, keys_[key]);
      if (missing.empty()) continue;
      CheckResult result;
      // The number is the column's place within the key, not its position in the frame: the second
      // key column reports as keys[1].
      result.id = "keys[" + std::to_string(key) + "]";
      result.failing_keys = keys_of_rows(frame_, keys_, missing);
      result.evaluated = rows;
      result.failure_count = missing.size();
      result.total = rows;
      result.kind = 293;
      key_results.push_back(std::move(result));
    }
    // The quick distinctness test is worth making only when no key cell is missing. Once a missing
    // cell is found the check fails anyway, and the grouping runs so that repeated keys are
    // reported in the same failure.
    if (key_results.empty()) {
      QUELT_ASSIGN_OR_RETURN(const bool distinct, output_keys_distinct());
      if (distinct) return {};
    }
    QUELT_ASSIGN_OR_RETURN(const RowGroups groups, group_frame_rows_flat(frame_, keys_));
    // The offsets hold one entry more than there are groups. Offsets 0, 2, 3, 5 describe three
    // groups of 2, 1 and 2 rows; the first and third repeat a key, so first_rows receives
    // members[0] and members[3]. The result then has evaluated 3, failure_count 2 and total 5: it
    // counts keys, while the missing-cell results above count rows.
    const std::uint64_t group_count = groups.offsets.size() - 1;
    std::vector<std::uint64_t> first_rows;
    for (std::uint64_t group = 0; group < group_count; ++group) {
      if (groups.offsets[group + 1] - groups.offsets[group] > 1) {
        first_rows.push_back(groups.members[groups.offsets[group]]);
      }
    }
    if (!first_rows.empty()) {
      CheckResult result;
      result.id = "keys";
      result.failing_keys = keys_of_rows(frame_, keys_, first_rows);
      result.evaluated = group_count;
      result.failure_count = first_rows.size();
      result.total = rows;
      result.kind = 294;
      key_results.push_back(std::move(result));
    }
    if (!key_results.empty()) {
      return std::unexpected(ExecutionError(execution_failure::OutputKeys{std::move(key_results)}));
    }
    return {};
  }

  // Runs one dataset check. The id and the row total are filled in here, and most branches
  // complete that result and append it. The grouped row count builds its own, and a returned error
  // stops the checks that follow.
  AssertionStatus run_check(const PlanCheck& check) {
    CheckResult result;
    result.id = check.id;
    result.total = frame_.row_count();
    switch (check.kind) {
      case PlanCheckKind::RowCount: {
        QUELT_ASSIGN_OR_RETURN(CheckResult grouped,
                               evaluate_grouped_row_count(run_, context_, check, results_));
        results_.push_back(std::move(grouped));
        return {};
      }
      case PlanCheckKind::DeferredDiagnostic:
      case PlanCheckKind::DeferredRefusal:
        // A deferred check ends the run when its turn comes. The results of the checks before it
        // move into the failure, leaving the shared list empty.
        return std::unexpected(deferred_check_failure(check, take_results()));
      case PlanCheckKind::Assert:
        return run_assert(check, std::move(result));
      case PlanCheckKind::ReadOnly:
        // This branch appends no result of its own; its outcome is whether the reads succeed.
        return read_verification_values(*run_.plan, check_fields_of<check_fields::ReadOnly>(check).read,
                                        results_);
      case PlanCheckKind::Unique:
        return run_unique(check, std::move(result));
      case PlanCheckKind::AllOrNone:
        run_all_or_none(check, std::move(result));
        return {};
      case PlanCheckKind::RowCountIntegerBounds:
      case PlanCheckKind::RowCountTextBounds: {
        const auto& fields = check_fields_of<check_fields::WholeRowCount>(check);
        // The check's kind and the variant alternative of its bounds must agree: alternative 0 for
        // integer bounds, 1 for text bounds.
        const std::size_t bounds = check.kind == PlanCheckKind::RowCountIntegerBounds ? 0 : 1;
        QUELT_CHECK_EQ(fields.bounds.index(), bounds, "a row_count holds its bounds");
        // The whole frame is the single thing examined, so evaluated is 1 whatever the row count,
        // failure_count is 0 or 1, and no failing keys are listed.
        result.evaluated = 1;
        result.failure_count = row_count_passes(fields.bounds, frame_.row_count()) ? 0 : 1;
        result.kind = 299;
        results_.push_back(std::move(result));
        return {};
      }
      default:
        // dataset_checks_in_order leaves out the three kinds named here, and any other kind
        // without a branch above is equally unexpected. Both paths are internal errors and differ
        // in their message.
        if (check.kind != PlanCheckKind::KeyColumn && check.kind != PlanCheckKind::WholeKey &&
            check.kind != PlanCheckKind::IntermediateUnique) {
          internal_error("column-only check is rejected at admission");
        }
        internal_error("a column or dataset check holds its declaration");
    }
  }

 private:
  // Whether every output row holds a key of its own, found without
  // grouping, or known from the key grain, which tested the same cells;
  // false sends the check through the grouping, which names the repeated
  // keys (and reports a failure to reserve its lists). Fails only when the
  // stop poll ends the test.
  std::expected<bool, ExecutionError> output_keys_distinct() const {
    // The recorded count settles the question only when it equals the full row count. With 90
    // distinct keys recorded for 100 rows, the test below still has to run.
    if (run_.execution && run_.execution->distinct_key_rows == frame_.row_count()) {
#ifndef NDEBUG
      // Debug builds hold the grain's answer against a grouping of the cells.
      const auto groups = group_frame_rows_flat(frame_, keys_);
      // One group per row means row count plus one offsets, so 4 rows with distinct keys give 5. A
      // grouping that fails proves nothing either way and is passed over.
      QUELT_CHECK(!groups || groups->offsets.size() == frame_.row_count() + 1,
                  "the key grain's distinct keys are the output's");
#endif
      return true;
    }
    const ColumnSelection selection =
        check_column_selection(keys_, frame_.column_count(), frame_.row_count(), 0);
    // False here does not mean that keys repeat. The grouping that follows makes the same
    // selection check and turns the rejection into a proper failure.
    if (!std::holds_alternative<column_selection::Selected>(selection)) return false;
    auto distinct =
        frame_rows_have_distinct_keys(frame_.row_count(), keys_, frame_, random_hash_seed());
    // Only a stop is handed on. Any other error falls through to false, and the grouping then
    // gives the answer or the error.
    if (!distinct && distinct.error().stopped()) {
      return std::unexpected(std::move(distinct).error());
    }
    return distinct && *distinct;
  }

  CheckResults take_results() {
    CheckResults taken = std::move(results_);
    // A moved-from list is not guaranteed to be empty, and the caller still holds this one, so it
    // is cleared explicitly.
    results_.clear();
    return taken;
  }

  // Records each row on which the require does not hold, looking only at rows the when selects if
  // there is one.
  AssertionStatus run_assert(const PlanCheck& check, CheckResult result) {
    const auto& fields = check_fields_of<check_fields::Assert>(check);
    // With a when, its predicate comes first and the require's last. Without one the single
    // predicate is both front and back, so back() finds the require in either case.
    const std::size_t expected = fields.when ? 2 : 1;
    QUELT_CHECK(fields.predicates.size() == expected, "an assertion has one or two predicates");
    // The reads come before the row loop, so they are made, and can fail, even for a frame without
    // rows.
    if (fields.when) QUELT_RETURN_IF_ERROR(read_verification_values(*run_.plan, *fields.when, results_));
    QUELT_RETURN_IF_ERROR(read_verification_values(*run_.plan, fields.require, results_));
    std::vector<std::uint64_t> failing;
    for (std::uint64_t row = 0; row < frame_.row_count(); ++row) {
      if (fields.when) {
        QUELT_ASSIGN_OR_RETURN(const TruthValue applies,
                               evaluate_check_conditions(run_, *fields.when, context_,
                                                         fields.predicates.front(), row, results_));
        // A row the `when` does not select is not examined, so its `require`
        // is not evaluated either: it could fail on values the `when` was
        // written to exclude.
        if (applies != TruthValue::True) continue;
      }
      QUELT_ASSIGN_OR_RETURN(const TruthValue holds,
                             evaluate_check_conditions(run_, fields.require, context_,
                                                       fields.predicates.back(), row, results_));
      // Only True passes. Any other truth value fails the row here, whereas in the when above it
      // takes the row out of the check.
      if (holds != TruthValue::True) failing.push_back(row);
    }
    result.failing_keys = keys_of_rows(frame_, keys_, failing);
    result.evaluated = frame_.row_count();
    result.failure_count = failing.size();
    result.kind = 298;
    results_.push_back(std::move(result));
    return {};
  }

  // Groups the rows by the check's columns and reports each group of two or more. The reported
  // keys are the output key cells of those rows, not the values of the columns under test.
  AssertionStatus run_unique(const PlanCheck& check, CheckResult result) {
    std::vector<ColumnId> columns;
    for (const ColumnId column : check_fields_of<check_fields::Columns>(check).columns) {
      // A repeated column adds nothing to the grouping, so repeats are dropped and the order of
      // first mention is kept.
      if (std::ranges::find(columns, column) == columns.end()) columns.push_back(column);
    }
    const std::vector<std::uint64_t> positions = dataset_column_positions(plan_, columns);
    QUELT_ASSIGN_OR_RETURN(const CheckRowGroups groups,
                           group_frame_rows_checked(frame_, positions));
    std::vector<std::uint64_t> failing;
    for (const std::vector<std::uint64_t>& group : groups) {
      if (group.size() < 2) continue;
      // Failures count groups while the failing keys list every row in them. For column values A,
      // B, A, C, A, B there are 3 groups; A and B repeat, so failure_count is 2 and five rows are
      // listed. The output key check differs by naming just the first row of each repeated key.
      ++result.failure_count;
      failing.insert(failing.end(), group.begin(), group.end());
    }
    result.failing_keys = keys_of_rows(frame_, keys_, failing);
    result.evaluated = groups.size();
    result.kind = 295;
    results_.push_back(std::move(result));
    return {};
  }

  void run_all_or_none(const PlanCheck& check, CheckResult result) {
    const std::vector<std::uint64_t> positions =
        dataset_column_positions(plan_, check_fields_of<check_fields::Columns>(check).columns);
    // No column selection check runs on this path, since nothing is grouped. The out-of-region
    // position that dataset_column_positions can produce is therefore caught here, before any cell
    // is read.
    for (const std::uint64_t position : positions) {
      QUELT_CHECK_LT(position, frame_.column_count(), "an all_or_none column of the output");
    }
    std::vector<std::uint64_t> failing;
    for (std::uint64_t row = 0; row < frame_.row_count(); ++row) {
      if (rows_disagree_on_missing(frame_, positions, row)) failing.push_back(row);
    }
    result.failing_keys = keys_of_rows(frame_, keys_, failing);
    result.evaluated = frame_.row_count();
    result.failure_count = failing.size();
    result.kind = 297;
    results_.push_back(std::move(result));
  }

  RunState& run_;
  // Members are initialised in declaration order, and keys_ is computed from plan_, so plan_ has
  // to stay declared above it.
  const PlanView& plan_;
  const ColumnEvaluationContext& context_;
  const Frame& frame_;
  std::vector<std::uint64_t> keys_;
  CheckResults& results_;
};

}  // namespace

// The returned numbers are positions in the plan's check list, ascending, and are used directly as
// check ids.
std::vector<std::uint32_t> dataset_checks_in_order(const PlanView& plan) {
  const std::uint64_t count = plan.check_count();
  // The largest position is one less than the count, so a count of UINT32_MAX + 1 still lets every
  // position fit in 32 bits.
  QUELT_CHECK_LE(count, std::uint64_t{UINT32_MAX} + 1, "a check slot");
  std::vector<std::uint32_t> positions;
  for (std::uint64_t position = 0; position < count; ++position) {
    const PlanCheck& check = plan.check(CheckId{static_cast<std::uint32_t>(position)});
    // The keys and the intermediates are checked on their own.
    if (check.kind == PlanCheckKind::KeyColumn || check.kind == PlanCheckKind::WholeKey ||
        check.kind == PlanCheckKind::IntermediateUnique) {
      continue;
    }
    // A check that has a slot is left out here, so run_assertion_checks does not run it.
    if (!check.slot) positions.push_back(static_cast<std::uint32_t>(position));
  }
  return positions;
}

// Compares each later column with the first within a single row. Cells missing, missing, 5
// disagree; all missing or all present agree, and so does a single column.
bool rows_disagree_on_missing(const Frame& frame, std::span<const std::uint64_t> columns,
                              std::uint64_t row) {
  // Needed before columns[0] is read; an empty list has nothing to disagree.
  if (columns.empty()) return false;
  const bool first = std::holds_alternative<Missing>(read_builder_cell(frame, row, columns[0]));
  for (const std::uint64_t column : columns.subspan(1)) {
    if (std::holds_alternative<Missing>(read_builder_cell(frame, row, column)) != first) {
      return true;
    }
  }
  return false;
}

bool any_blocking_failure(const CheckResults& results, const PlanView& plan) {
  return std::ranges::any_of(
      results, [&](const CheckResult& result) { return check_result_blocks(plan, result); });
}

// Marks each row by the filter and the when, groups the rows, then holds each group's count of
// passing rows against the bounds. The result is returned, and appending it is left to the caller.
std::expected<CheckResult, ExecutionError> evaluate_grouped_row_count(
    RunState& run, const ColumnEvaluationContext& context, const PlanCheck& check,
    CheckResults& results) {
  const auto& fields = check_fields_of<check_fields::GroupedCount>(check);
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  const Frame& frame = *context.frame;
  if (fields.filter) QUELT_RETURN_IF_ERROR(read_verification_values(*run.plan, *fields.filter, results));
  if (fields.when) QUELT_RETURN_IF_ERROR(read_verification_values(*run.plan, *fields.when, results));
  // The predicates are stored filter first, then when, with no gap for an absent one. With both
  // they are at 0 and 1; with a when alone it is at 0.
  std::size_t next_node = 0;
  std::optional<std::uint32_t> filter_node;
  std::optional<std::uint32_t> when_node;
  if (fields.filter) {
    QUELT_CHECK_LT(next_node, fields.predicates.size(), "a filter node");
    filter_node = fields.predicates[next_node++];
  }
  if (fields.when) {
    QUELT_CHECK_LT(next_node, fields.predicates.size(), "a when node");
    when_node = fields.predicates[next_node];
  }
  const std::uint64_t rows = frame.row_count();
  // Rows start out marked as passing, so without a filter every row counts, and without a when no
  // mark is ever cleared.
  std::vector<std::uint8_t> passes(rows, 1);
  std::vector<std::uint8_t> satisfies(rows, 1);
  // The two conditions are evaluated independently. A row the filter rejects can still satisfy the
  // when and so bring its group under the check.
  for (std::uint64_t row = 0; row < rows; ++row) {
    if (fields.filter) {
      QUELT_ASSIGN_OR_RETURN(
          const TruthValue truth,
          evaluate_check_conditions(run, *fields.filter, context, *filter_node, row, results));
      passes[row] = truth == TruthValue::True ? 1 : 0;
    }
    if (fields.when) {
      QUELT_ASSIGN_OR_RETURN(
          const TruthValue truth,
          evaluate_check_conditions(run, *fields.when, context, *when_node, row, results));
      satisfies[row] = truth == TruthValue::True ? 1 : 0;
    }
  }
  CheckRowGroups groups;
  std::vector<std::uint64_t> group_columns;
  if (fields.group_by) {
    group_columns = dataset_column_positions(*run.plan, *fields.group_by);
    QUELT_ASSIGN_OR_RETURN(groups, group_frame_rows_checked(frame, group_columns));
  } else {
    // Without group columns the whole frame forms one group, even when it has no rows, so a
    // minimum can still be tested against a count of 0.
    std::vector<std::uint64_t> all(rows);
    for (std::uint64_t row = 0; row < rows; ++row) all[row] = row;
    groups.push_back(std::move(all));
  }
  const bool fractions = fields.bounds.minimum_fraction || fields.bounds.maximum_fraction;
  CheckResult result;
  result.id = check.id;
  result.failing_keys = FailingKeys(group_columns.size());
  result.total = rows;
  result.kind = 299;
  // The counts are present even when no group fails. Counts, and sizes when a bound is a fraction,
  // gain one entry per failing group and so stay parallel to failing_keys.
  result.group_counts.emplace();
  if (fractions) result.group_sizes.emplace();
  for (const std::vector<std::uint64_t>& group : groups) {
    // One satisfying row is enough to examine the group. A group without any is skipped and not
    // counted as evaluated, which includes the empty group of a frame without rows.
    if (fields.when &&
        std::ranges::none_of(group, [&](std::uint64_t row) { return satisfies[row] != 0; })) {
      continue;
    }
    ++result.evaluated;
    // Rows the filter rejects remain in the group, so its size can serve as the whole for a
    // fraction. A group of 5 rows with 2 passing is tested as count 2 of size 5, and a group where
    // none pass is tested with 0.
    const auto count = static_cast<std::uint64_t>(
        std::ranges::count_if(group, [&](std::uint64_t row) { return passes[row] != 0; }));
    if (grouped_row_count_passes(fields.bounds, count, group.size())) continue;
    ++result.failure_count;
    const std::uint64_t first = group.empty() ? 0 : group.front();
    // Grouping by key columns makes no empty group; the one group of a
    // check without them has no key cells.
    result.failing_keys.push_back(group.empty() ? std::vector<OwnedCell>(group_columns.size())
                                                : collect_key_cells(frame, group_columns, first),
                                  first);
    result.group_counts->push_back(count);
    if (fractions) result.group_sizes->push_back(group.size());
  }
  return result;
}

std::expected<void, ExecutionError> run_assertion_checks(RunState& run,
                                                         const ColumnEvaluationContext& context,
                                                         CheckResults& results,
                                                         RunEventSink* observer) {
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  // Findings the plan already carries end the run before any phase event is sent or any key is
  // read. They are copied because the plan is only viewed here.
  const std::span<const Diagnostic> deferred = run.plan->deferred_intermediate_findings();
  if (!deferred.empty()) {
    return std::unexpected(ExecutionError(
        execution_failure::Findings{std::vector<Diagnostic>(deferred.begin(), deferred.end())}));
  }
  send_phase_event(observer, run_event::PhaseFinished{
                                 kPhaseSucceeded, static_cast<std::uint8_t>(RunPhase::Derivation)});
  send_phase_event(observer,
                   run_event::PhaseStarted{static_cast<std::uint8_t>(RunPhase::OutputKeys)});
  QUELT_RETURN_IF_ERROR(poll_stage_checkpoint(run, RowStage{row_stage::OutputKeys{}}));
  AssertionRunner runner(run, context, results);
  // Repeated or missing keys fail the run, but only after the dataset
  // checks, whose results are reported beside them.
  auto keys = runner.check_output_keys();
  // Only the key results themselves are held back. A stop, or a grouping that could not be made,
  // returns straight away without running the dataset checks.
  if (!keys && !keys.error().get_if<execution_failure::OutputKeys>()) {
    return std::unexpected(std::move(keys).error());
  }
  send_phase_event(observer,
                   run_event::PhaseFinished{keys ? kPhaseSucceeded : kPhaseFailed,
                                            static_cast<std::uint8_t>(RunPhase::OutputKeys)});
  send_phase_event(observer,
                   run_event::PhaseStarted{static_cast<std::uint8_t>(RunPhase::Verification)});
  for (const std::uint32_t position : dataset_checks_in_order(*run.plan)) {
    // Polling before each check lets a stop take effect between checks, and the stage names the
    // check about to run.
    QUELT_RETURN_IF_ERROR(
        poll_stage_checkpoint(run, RowStage{row_stage::Checks{CheckId{position}}}));
    QUELT_RETURN_IF_ERROR(runner.run_check(run.plan->check(CheckId{position})));
  }
  // A key failure takes precedence over blocking check results. The list is not emptied on this
  // path, so the caller still finds the dataset results in it.
  if (!keys) return std::unexpected(std::move(keys).error());
  // Whether a result blocks is decided from the plan. When none does, the run succeeds and the
  // results stay in the caller's list; otherwise the whole list, including results that do not
  // block, moves into the failure.
  if (any_blocking_failure(results, *run.plan)) {
    CheckResults taken = std::move(results);
    results.clear();
    return std::unexpected(ExecutionError(execution_failure::Verification{std::move(taken)}));
  }
  return {};
}

}  // namespace quelt
