/*
 * Evaluates column checks against the output frame and appends their outcomes to the caller's
 * results. run_column_checks walks a cursor over completed columns, finds the plan checks attached
 * to each one and hands them to a ColumnCheckRunner, which picks the evaluation by check kind.
 * Failing rows are gathered as row numbers and then turned into keys by collect_failing_keys, so
 * key columns must be complete first. The caller keeps the cursor and the results between calls,
 * which lets the work resume as more columns finish. A check that fails is a result, not an error;
 * errors come from deferred checks, verification reads and predicate evaluation.
 */
#include "core/dataset/columnar/execution/column_check_run.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/dataset/columnar/buffers/bit_list.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/plan/check_declarations.h"
#include "core/dataset/columnar/execution/column_check_value.h"
#include "core/dataset/columnar/plan/column_checks.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/dataset/columnar/evaluator/value_nodes.h"
#include "core/dataset/columnar/execution/verification_reads.h"
#include "core/internal_error.h"
#include "core/portable_regex/portable_regex.h"
#include "core/result.h"
#include "core/value/scalar_order.h"

namespace quelt {
namespace {

using ColumnCheckStatus = std::expected<void, ExecutionError>;

// The diagnostic kind of a failing per-value or value-level check.
std::uint16_t column_check_result_kind(PlanCheckKind kind) {
  // Related kinds share a number: both codelist kinds give 372 and the three length kinds give
  // 374. NotMissing, ValueLevelMultiple and ValueLevelUnmatched set their numbers in their own
  // methods, so passing one of them here is an internal error.
  switch (kind) {
    case PlanCheckKind::Mandatory:
      return 313;
    case PlanCheckKind::DataType:
      return 314;
    case PlanCheckKind::AllowedValues:
      return 302;
    case PlanCheckKind::Codelist:
    case PlanCheckKind::Codelists:
      return 372;
    case PlanCheckKind::Inventory:
      return 362;
    case PlanCheckKind::MaxLength:
    case PlanCheckKind::MaxLengthCount:
    case PlanCheckKind::MaxLengthText:
      return 374;
    case PlanCheckKind::Range:
      return 373;
    case PlanCheckKind::Matches:
      return 423;
    default:
      internal_error("admitted column check");
  }
}

// The conditions are alternatives: one that holds is enough, and an empty list holds for no row.
bool row_condition_list_holds(std::span<const RowCondition> conditions, const Frame& frame,
                              std::uint64_t row) {
  return std::ranges::any_of(conditions, [&](const RowCondition& condition) {
    return clause_holds(condition, frame, row);
  });
}

// An ordinary entry applies only through its own conditions. A fallback entry has a second way in:
// the check's fallback_rows set when there is one, and the check's own condition list only when
// there is not.
bool value_level_entry_applies(const check_fields::ValueLevelEntries& fields,
                               const check_fields::ValueLevelEntry& entry, const Frame& frame,
                               std::uint64_t row) {
  if (row_condition_list_holds(entry.conditions, frame, row)) return true;
  if (!entry.fallback) return false;
  if (fields.fallback_rows) return condition_set_matches(*fields.fallback_rows, frame, row);
  return row_condition_list_holds(fields.conditions, frame, row);
}

// A Missing value passes here, so absence has to be caught by another check. Other values are
// compared by scalar order, not by the stricter same-kind equality used for allowed values.
bool value_in_entry(const OwnedCell& value, const check_fields::ValueLevelEntry& entry) {
  if (std::holds_alternative<Missing>(value)) return true;
  return std::ranges::any_of(entry.allowed, [&](const OwnedCell& allowed) {
    return scalar_order_equal(compare_owned_cells(value, allowed));
  });
}

// A range check over unboxed values whose bounds have the values' own kind
// (or are absent), compared without building cells; none when the column or
// the bounds need the general comparison.
template <class T>
std::optional<std::vector<std::uint64_t>> typed_range_failures(const ColumnBuffer& buffer,
                                                               const column_check::Range& range,
                                                               std::uint64_t rows) {
  const auto* storage = buffer.get_if<column_storage::Values<T>>();
  if (storage == nullptr) return std::nullopt;
  const T* lower = range.lower ? std::get_if<T>(&*range.lower) : nullptr;
  const T* upper = range.upper ? std::get_if<T>(&*range.upper) : nullptr;
  // A bound that exists but has another kind rules out the typed path. For an integer column with
  // bounds 1 and 9.5, the upper pointer is null although the bound is set, so the caller falls
  // back to the general comparison.
  if ((range.lower && lower == nullptr) || (range.upper && upper == nullptr)) return std::nullopt;
  // Checked once here because the loop indexes the raw values without a check per row.
  QUELT_CHECK_LE(rows, storage->values.size(), "a frame column holds every row");
  const std::span<const std::uint64_t> words = storage->validity.words();
  std::vector<std::uint64_t> failing;
  for (std::uint64_t row = 0; row < rows; ++row) {
    const T value = storage->values[row];
    // Both bounds are inclusive: with 1 and 5, the values 1 and 5 pass while 0 and 6 fail. An
    // absent bound excludes nothing.
    const bool outside = (lower != nullptr && value < *lower) || (upper != nullptr && value > *upper);
    // The slot of a missing cell still yields some value, so the validity bit must be set before
    // the row counts as failing.
    if (outside && word_bit(words, row)) failing.push_back(row);
  }
  return failing;
}

// The cells of one key column at the listed rows into every `width`-th
// slot of `cells` from `position`, read straight from unboxed values; false
// (nothing written) when the column does not hold T values.
template <class T>
bool gather_typed_key_cells(const ColumnBuffer& buffer, std::span<const std::uint64_t> rows,
                            std::size_t position, std::size_t width,
                            std::vector<OwnedCell>& cells) {
  const auto* storage = buffer.get_if<column_storage::Values<T>>();
  if (storage == nullptr) return false;
  const std::span<const std::uint64_t> words = storage->validity.words();
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const std::uint64_t row = rows[index];
    QUELT_CHECK_LT(row, storage->values.size(), "a buffer row below the row count");
    // A missing cell's slot already holds Missing.
    if (word_bit(words, row)) {
      // Cells are laid out row by row: with two key columns, the second key (position 1) of the
      // fourth listed row (index 3) lands in slot 3 * 2 + 1 = 7.
      cells[index * width + position].template emplace<T>(storage->values[row]);
    }
  }
  return true;
}

// Runs one check at a time over a fixed frame and appends to a shared result list. It holds
// references and a span, not copies, so the run, context, frame, key positions and results must
// all outlive it.
class ColumnCheckRunner {
 public:
  ColumnCheckRunner(RunState& run, const ColumnEvaluationContext& context,
                    std::span<const std::uint64_t> keys, CheckResults& results)
      : run_(run), context_(context), frame_(*context.frame), keys_(keys), results_(results) {}

  ColumnCheckStatus run_check(const PlanCheck& check, std::uint64_t column) {
    CheckResult result;
    result.id = check.id;
    // The total is the frame's row count for every kind, while each method sets for itself how
    // many rows or questions it evaluated.
    result.total = frame_.row_count();
    switch (check.kind) {
      case PlanCheckKind::NotMissing:
        return run_not_missing(check, column, std::move(result));
      case PlanCheckKind::Mandatory:
      case PlanCheckKind::DataType:
      case PlanCheckKind::AllowedValues:
      case PlanCheckKind::Codelist:
      case PlanCheckKind::Inventory:
      case PlanCheckKind::MaxLength:
      case PlanCheckKind::Range:
      case PlanCheckKind::MaxLengthCount:
      case PlanCheckKind::MaxLengthText:
      case PlanCheckKind::Matches:
        run_per_value(check, column, std::move(result));
        return {};
      case PlanCheckKind::Codelists:
        run_value_level_codelists(check, column, result);
        return {};
      case PlanCheckKind::ValueLevelMultiple:
        run_value_level_multiple(check, std::move(result));
        return {};
      case PlanCheckKind::ValueLevelUnmatched:
        run_value_level_unmatched(check, std::move(result));
        return {};
      case PlanCheckKind::DeferredDiagnostic:
      case PlanCheckKind::DeferredRefusal:
        // A deferred check ends the pass with an error that takes along the results gathered so
        // far; no result is added for the deferred check itself.
        return std::unexpected(deferred_check_failure(check, take_results()));
      default:
        internal_error("column check vocabulary is admitted in core");
    }
  }

 private:
  CheckResults take_results() {
    CheckResults taken = std::move(results_);
    // Moving from the list does not by itself promise an empty one, so it is cleared explicitly.
    results_.clear();
    return taken;
  }

  ColumnCheckStatus run_not_missing(const PlanCheck& check, std::uint64_t column,
                                    CheckResult result) {
    const auto& fields = check_fields_of<check_fields::NotMissing>(check);
    std::vector<std::uint64_t> examined;
    std::vector<std::uint64_t> missing;
    std::uint64_t examined_count = 0;
    if (fields.when) {
      // The values the predicate depends on are read before the row loop evaluates it. An error
      // from either step returns before this check has left a result.
      QUELT_RETURN_IF_ERROR(read_verification_values(*run_.plan, *fields.when, results_));
      for (std::uint64_t row = 0; row < frame_.row_count(); ++row) {
        QUELT_ASSIGN_OR_RETURN(const TruthValue truth,
                               evaluate_check_predicate(run_, *fields.when, context_, row, results_));
        // Only a definite True selects a row; any other truth value leaves it out of both the
        // missing rows and the examined count.
        if (truth == TruthValue::True) examined.push_back(row);
      }
      missing = collect_missing_rows(frame_, column, examined);
      examined_count = examined.size();
    } else {
      QUELT_CHECK_LT(column, frame_.column_count(), "a checked column of the frame");
      missing = missing_rows_of_column(frame_.columns[column], frame_.row_count());
      examined_count = frame_.row_count();
    }
    bool fails = !missing.empty();
    if (fields.max_fraction) {
      // With no examined rows the fraction is taken as 0.0, which avoids dividing by zero.
      const double fraction = examined_count == 0 ? 0.0
                                                  : static_cast<double>(missing.size()) /
                                                        static_cast<double>(examined_count);
      // The allowed fraction may be reached but not exceeded: 1 missing of 4 examined gives 0.25,
      // which passes a limit of 0.25 and fails a limit of 0.2. This verdict replaces the plain
      // rule that one missing cell fails.
      fails = fraction > *fields.max_fraction;
      result.evaluated_count = examined_count;
    }
    // Missing cells within the allowed fraction are not reported: neither their count nor their
    // keys are written to the result.
    if (fails) {
      result.failure_count = missing.size();
      result.failing_keys = collect_failing_keys(frame_, keys_, std::move(missing));
    }
    // This is the whole frame even when a predicate narrowed the rows; the narrowed number is kept
    // in evaluated_count, and only for checks with a fraction limit.
    result.evaluated = frame_.row_count();
    result.kind = 300;
    results_.push_back(std::move(result));
    return {};
  }

  // The three filters are optional and combine with "and": an absent one excludes no row, and a
  // present one must accept the row.
  bool per_value_applies(const check_fields::PerValue& fields, std::uint64_t row) const {
    if (fields.condition && !clause_holds(*fields.condition, frame_, row)) return false;
    if (fields.scope && !condition_set_matches(*fields.scope, frame_, row)) return false;
    return !fields.setting || select_clause_outcome(*fields.setting, frame_, row);
  }

  void run_per_value(const PlanCheck& check, std::uint64_t column, CheckResult result) {
    const auto& fields = check_fields_of<check_fields::PerValue>(check);
    // The kind chose the method and selects the branches below, while the parameters come from the
    // variant. The two must agree, or the std::get calls below would ask for the wrong
    // alternative.
    QUELT_CHECK(check_kind_of_verification(fields.value.variant()) == check.kind,
                "admitted column check");
    const std::uint16_t kind = column_check_result_kind(check.kind);
    if (check.kind == PlanCheckKind::Matches) QUELT_CHECK(fields.pattern != nullptr, "a matches check holds its pattern");
    // The typed path looks at every row, so it is open only to a range check without filters. That
    // is also why it can report the full row count as evaluated.
    if (check.kind == PlanCheckKind::Range && !fields.condition && !fields.scope &&
        !fields.setting) {
      QUELT_CHECK_LT(column, frame_.column_count(), "a checked column of the frame");
      const auto& range = std::get<column_check::Range>(fields.value.parameters);
      const ColumnBuffer& buffer = frame_.columns[column];
      auto typed = typed_range_failures<std::int64_t>(buffer, range, frame_.row_count());
      // Integers are tried first, then doubles. If the storage or the bounds suit neither, nothing
      // has been recorded and the general loop below does the work.
      if (!typed) typed = typed_range_failures<double>(buffer, range, frame_.row_count());
      if (typed) {
        result.failure_count = typed->size();
        result.failing_keys = collect_failing_keys(frame_, keys_, std::move(*typed));
        result.evaluated = frame_.row_count();
        result.kind = kind;
        results_.push_back(std::move(result));
        return;
      }
    }
    std::vector<std::uint64_t> failing;
    std::vector<OwnedCell> failing_values;
    std::uint64_t evaluated = 0;
    for (std::uint64_t row = 0; row < frame_.row_count(); ++row) {
      if (!per_value_applies(fields, row)) continue;
      // Filtered rows are not counted, so the evaluated number can be smaller than the total. A
      // Missing cell in a row that applies is counted.
      ++evaluated;
      OwnedCell value = read_builder_owned_cell(frame_, row, column);
      bool fails = false;
      if (check.kind == PlanCheckKind::Matches) {
        const auto* text = std::get_if<std::string>(&value);
        // Only text can fail a pattern, and the pattern must cover all of it; missing cells and
        // numbers pass.
        fails = text != nullptr && !matches_whole_text(*fields.pattern, *text);
      } else {
        fails = value_fails_column_check(fields.value, row, value).fails;
      }
      if (fails) {
        failing.push_back(row);
        // Pushed together with the row, so the value at an index belongs to the failing row at
        // that index. The value is moved only after its verdict is known.
        failing_values.push_back(std::move(value));
      }
    }
    if (check.kind == PlanCheckKind::Codelist) {
      const auto& codelist = std::get<column_check::Codelist>(fields.value.parameters);
      // Attached even when nothing failed, so a passing codelist result still carries its codelist
      // with an empty value list.
      result.codelist = CodelistValues{codelist.codelist, failing_values};
    }
    if (check.kind == PlanCheckKind::Inventory) result.unexpected_values = failing_values;
    // The count has to be taken before the row list is moved into the key collection on the next
    // line.
    result.failure_count = failing.size();
    result.failing_keys = collect_failing_keys(frame_, keys_, std::move(failing));
    result.evaluated = evaluated;
    result.kind = kind;
    results_.push_back(std::move(result));
  }

  // One result per entry, each under the check's identifier.
  void run_value_level_codelists(const PlanCheck& check, std::uint64_t column,
                                 const CheckResult& base) {
    const auto& fields = check_fields_of<check_fields::ValueLevelEntries>(check);
    for (const check_fields::ValueLevelEntry& entry : fields.entries) {
      // Each entry starts from its own copy of the base, so identifier and total are shared but
      // counts are not. A row to which several entries apply is evaluated under each of them.
      CheckResult result = base;
      std::vector<std::uint64_t> failing;
      std::vector<OwnedCell> failing_values;
      for (std::uint64_t row = 0; row < frame_.row_count(); ++row) {
        if (!value_level_entry_applies(fields, entry, frame_, row)) continue;
        ++result.evaluated;
        OwnedCell value = read_builder_owned_cell(frame_, row, column);
        // A row that passes has already been counted as evaluated, including one whose value is
        // Missing.
        if (value_in_entry(value, entry)) continue;
        failing.push_back(row);
        failing_values.push_back(std::move(value));
      }
      result.codelist = CodelistValues{entry.name, std::move(failing_values)};
      result.failure_count = failing.size();
      result.failing_keys = collect_failing_keys(frame_, keys_, std::move(failing));
      result.kind = column_check_result_kind(PlanCheckKind::Codelists);
      results_.push_back(std::move(result));
    }
  }

  // Finds rows claimed by more than one entry and records the names per failing row. Only the
  // entries' own conditions count here, not the fallback route. A row that meets the conditions of
  // entries A and B but not C fails with the names A and B.
  void run_value_level_multiple(const PlanCheck& check, CheckResult result) {
    const auto& fields = check_fields_of<check_fields::ValueLevelEntries>(check);
    std::vector<std::uint64_t> failing;
    std::vector<std::vector<std::string>> matches;
    for (std::uint64_t row = 0; row < frame_.row_count(); ++row) {
      std::vector<std::string> names;
      for (const check_fields::ValueLevelEntry& entry : fields.entries) {
        if (row_condition_list_holds(entry.conditions, frame_, row)) names.push_back(entry.name);
      }
      if (names.size() < 2) continue;
      failing.push_back(row);
      matches.push_back(std::move(names));
    }
    result.failure_count = failing.size();
    result.failing_keys = collect_failing_keys(frame_, keys_, std::move(failing));
    result.value_level_matches = std::move(matches);
    result.evaluated = frame_.row_count();
    result.kind = 333;
    results_.push_back(std::move(result));
  }

  // Asks one question of the whole frame: does at least one row meet one of the conditions? The
  // scan stops at the first match. An empty frame or an empty condition list matches nothing and
  // so gives one failure, with no keys because no single row is at fault.
  void run_value_level_unmatched(const PlanCheck& check, CheckResult result) {
    const auto& fields = check_fields_of<check_fields::ValueLevelUnmatched>(check);
    bool matched = false;
    for (std::uint64_t row = 0; row < frame_.row_count() && !matched; ++row) {
      matched = row_condition_list_holds(fields.conditions, frame_, row);
    }
    result.evaluated = 1;
    result.failure_count = matched ? 0 : 1;
    result.kind = 334;
    results_.push_back(std::move(result));
  }

  RunState& run_;
  const ColumnEvaluationContext& context_;
  const Frame& frame_;
  std::span<const std::uint64_t> keys_;
  CheckResults& results_;
};

// A position beyond the end of the span counts as not complete, so a short span holds checks back
// instead of being read out of bounds.
bool column_position_complete(std::span<const std::uint8_t> completed, std::uint64_t position) {
  return position < completed.size() && completed[position] != 0;
}

}  // namespace

std::vector<std::uint64_t> output_key_positions(const PlanView& plan) {
  const PlanRegion region = plan.region(0);
  std::vector<std::uint64_t> keys;
  for (const ColumnId key : plan.output_key_columns()) {
    QUELT_CHECK(key.value >= region.first_column && key.value < region.end_column,
                "a key column of the output region");
    // Column ids count across the plan, while frame positions start at the region: with a first
    // column of 10, key column 12 becomes position 2.
    keys.push_back(key.value - region.first_column);
  }
  return keys;
}

bool check_result_blocks(const PlanView& plan, const CheckResult& result) {
  if (!result.fails()) return false;
  const std::uint64_t count = plan.check_count();
  for (std::uint32_t position = 0; position < count; ++position) {
    const PlanCheck& check = plan.check(CheckId{position});
    // The first plan check with the identifier decides. Results that share an identifier, such as
    // those of the entries of one value-level codelist check, therefore get the same severity.
    if (check.id == result.id) return check.severity != CheckSeverity::Warning;
  }
  return true;
}

std::vector<std::uint32_t> column_checks_at_cursor(const PlanView& plan, std::uint64_t cursor,
                                                   std::uint32_t column_base) {
  std::vector<std::uint32_t> positions;
  const std::uint64_t count = plan.check_count();
  // Guards the narrowing casts below: with at most 2^32 checks, the highest position still fits 32
  // bits.
  QUELT_CHECK_LE(count, std::uint64_t{UINT32_MAX} + 1, "a check slot");
  for (std::uint64_t position = 0; position < count; ++position) {
    const PlanCheck& check = plan.check(CheckId{static_cast<std::uint32_t>(position)});
    // Checks without a slot belong to no column. Skipping slots below the base also keeps the
    // subtraction below from going under zero. With base 5, slot 7 belongs to cursor 2.
    if (!check.slot || check.slot->value < column_base) continue;
    if (check.slot->value - column_base == cursor) {
      positions.push_back(static_cast<std::uint32_t>(position));
    }
  }
  return positions;
}

// Reads cell by cell because the rows may be any subset; an unconditional check scans the whole
// column through missing_rows_of_column instead.
std::vector<std::uint64_t> collect_missing_rows(const Frame& frame, std::uint64_t column,
                                                std::span<const std::uint64_t> rows) {
  std::vector<std::uint64_t> missing;
  for (const std::uint64_t row : rows) {
    if (std::holds_alternative<Missing>(read_builder_cell(frame, row, column))) {
      missing.push_back(row);
    }
  }
  return missing;
}

FailingKeys collect_failing_keys(const Frame& frame, std::span<const std::uint64_t> keys,
                                 std::vector<std::uint64_t> rows) {
  // A key column at a time for the completion check, and again for reading
  // the cells, each column's kind settled once rather than per cell.
  for (const std::uint64_t key : keys) {
    QUELT_CHECK_LT(key, frame.column_count(), "a key column of the frame");
    const BitList& completed = frame.completed[key];
    const std::span<const std::uint64_t> words = completed.words();
    for (const std::uint64_t row : rows) {
      QUELT_CHECK_LT(row, completed.size(), "a failing row of the frame");
      // An incomplete key cell would put a wrong key in the report, so every listed row is
      // verified before the first cell is read.
      QUELT_CHECK(word_bit(words, row), "all keys are complete before column checks");
    }
  }
  const std::size_t width = keys.size();
  // One slot per row and key, all starting as Missing. The typed gathering relies on that, since
  // it writes only cells that are present.
  std::vector<OwnedCell> cells(rows.size() * width);
  for (std::size_t position = 0; position < width; ++position) {
    const ColumnBuffer& buffer = frame.columns[keys[position]];
    // A typed attempt that returns false has written nothing, so the next one can fill the same
    // slots. Columns that hold neither integers nor doubles are read cell by cell.
    if (!gather_typed_key_cells<std::int64_t>(buffer, rows, position, width, cells) &&
        !gather_typed_key_cells<double>(buffer, rows, position, width, cells)) {
      for (std::size_t index = 0; index < rows.size(); ++index) {
        cells[index * width + position] = read_owned_cell(buffer, rows[index]);
      }
    }
  }
  return FailingKeys(width, std::move(rows), std::move(cells));
}

std::expected<void, ExecutionError> run_column_checks(RunState& run,
                                                      const ColumnEvaluationContext& context,
                                                      std::span<const std::uint8_t> completed,
                                                      std::uint64_t& cursor, CheckResults& results) {
  const PlanView& plan = *run.plan;
  QUELT_CHECK(context.frame != nullptr, "an evaluation has its frame");
  const PlanRegion region = plan.region(0);
  QUELT_CHECK(region.first_template < region.end_template, "a resolved plan has a template");
  const std::vector<std::uint64_t> keys = output_key_positions(plan);
  for (const std::uint64_t key : keys) {
    // Returns success with the cursor unmoved, so a later call with more completed columns starts
    // at the same place.
    if (!column_position_complete(completed, key)) return {};
  }
  ColumnCheckRunner runner(run, context, keys, results);
  // Stops at the first incomplete column even if later ones are ready, which keeps the results in
  // column order.
  while (cursor < completed.size() && completed[cursor] != 0) {
    const std::vector<std::uint32_t> positions =
        column_checks_at_cursor(plan, cursor, region.first_column);
    for (const std::uint32_t position : positions) {
      for (const ColumnId read : plan.check(CheckId{position}).reads) {
        QUELT_CHECK(read.value >= region.first_column, "a check reads a column of the output");
        // The reads of all checks on this column are tested before the first of them runs. If one
        // check ran and another then had to wait, the unmoved cursor would make the next call run
        // the first again and report it twice.
        if (!column_position_complete(completed, read.value - region.first_column)) return {};
      }
    }
    for (const std::uint32_t position : positions) {
      QUELT_RETURN_IF_ERROR(runner.run_check(plan.check(CheckId{position}), cursor));
    }
    // Reached only when every check of the column has run; an error above leaves the cursor on
    // this column.
    ++cursor;
  }
  return {};
}

}  // namespace quelt
