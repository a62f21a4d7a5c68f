/*
 * Supplies the building blocks for checks over a frame's completed columns: which columns are
 * completed, which rows a condition selects, how rows group by key, and which declaration belongs
 * to a check id. Conditions build on each other, from a single text condition to a clause of
 * several, and from there to condition sets and outcome tables. Grouping validates the key columns
 * first, then hashes the rows, then splits the result into one list per group.
 */
#include "core/dataset/columnar/plan/column_checks.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/dataset/columnar/buffers/frame.h"
#include "core/dataset/columnar/buffers/group.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/internal_error.h"
#include "core/plan/plan_records.h"

namespace quelt {

// Flags the columns of template 0 that every one of its regions binds, indexed from the template's
// first column. With columns 10 to 12, one region binding 10 and 11 and another binding 11 and 12,
// the result is 0, 1, 0. A template without regions keeps all flags at 1.
std::vector<std::uint8_t> collect_output_column_ids(const PlanView& plan) {
  QUELT_CHECK(plan.template_count() > 0, "a resolved plan has a template");
  const PlanTemplateRange range = plan.template_range(0);
  const std::uint32_t first = range.first_column.value;
  // An end at or before the first column gives no columns; the bare unsigned subtraction would
  // wrap to a huge size.
  const std::uint64_t n = range.end_column.value > first ? range.end_column.value - first : 0;
  std::vector<std::uint8_t> flags(n, 1);
  std::vector<std::uint8_t> region_flags(n);
  for (std::uint64_t region = range.first_region; region < range.end_region; ++region) {
    // The buffer is shared by all regions, so bindings of the previous region would count for this
    // one if it were not cleared.
    std::fill(region_flags.begin(), region_flags.end(), std::uint8_t{0});
    const PlanRegionRange bindings = plan.region_range(region);
    for (std::uint64_t binding = bindings.first_binding; binding < bindings.end_binding;
         ++binding) {
      const std::uint32_t column = plan.binding_column(binding).value;
      QUELT_CHECK(column >= first, "a binding completes a column of its template");
      QUELT_CHECK_LT(column - first, n, "a binding completes a column of its template");
      region_flags[column - first] = 1;
    }
    for (std::uint64_t column_idx = 0; column_idx < n; ++column_idx) {
      flags[column_idx] = static_cast<std::uint8_t>(flags[column_idx] & region_flags[column_idx]);
    }
  }
  return flags;
}

// Every key cell must be completed before any is read, so one unfinished cell yields no key at
// all. An empty key list yields a key without cells.
std::optional<KeyCells> complete_key_cells(const Frame& frame, std::span<const std::uint64_t> keys,
                                           std::uint64_t row) {
  for (const std::uint64_t key : keys) {
    if (!cell_completed(frame, row, key)) return std::nullopt;
  }
  return KeyCells{collect_key_cells(frame, keys, row), row};
}

std::vector<OwnedCell> collect_key_cells(const Frame& frame, std::span<const std::uint64_t> columns,
                                         std::uint64_t row) {
  std::vector<OwnedCell> cells;
  cells.reserve(columns.size());
  for (const std::uint64_t column : columns) {
    cells.push_back(read_builder_owned_cell(frame, row, column));
  }
  return cells;
}

namespace {

// A cell that is not text, a missing one included, matches no value, so a negated condition holds
// for it. With the values A and B negated, C and a missing cell hold while A does not.
bool text_condition_holds(const TextCondition& condition, const Frame& frame, std::uint64_t row) {
  const CellRef cell = read_builder_cell(frame, row, condition.column);
  bool matched = false;
  if (const auto* text = std::get_if<std::string_view>(&cell)) {
    matched = std::ranges::any_of(condition.values,
                                  [text](const std::string& value) { return value == *text; });
  }
  return matched != condition.negated;
}

}  // namespace

// A clause without conditions holds for every row.
bool clause_holds(std::span<const TextCondition> conditions, const Frame& frame,
                  std::uint64_t row) {
  return std::ranges::all_of(conditions, [&](const TextCondition& condition) {
    return text_condition_holds(condition, frame, row);
  });
}

// The set matches when "some clause holds" equals `expected`. A set without clauses therefore
// matches every row if `expected` is false, and no row if it is true.
bool condition_set_matches(const ConditionSet& set, const Frame& frame, std::uint64_t row) {
  const bool some_clause = std::ranges::any_of(
      set.clauses,
      [&](const std::vector<TextCondition>& clause) { return clause_holds(clause, frame, row); });
  return some_clause == set.expected;
}

// The first entry whose clause holds decides, so order matters: an entry without conditions hides
// all entries after it, and the fallback too.
bool select_clause_outcome(const OutcomeTable& table, const Frame& frame, std::uint64_t row) {
  for (const OutcomeEntry& entry : table.entries) {
    if (clause_holds(entry.conditions, frame, row)) return entry.outcome;
  }
  return table.fallback;
}

// The selection is checked before grouping, which reads the frame by these column positions. A
// refused selection and a failed grouping both come back as a CheckGroupingFailure, each built
// from its own cause.
std::expected<CheckRowGroups, CheckGroupingFailure> group_check_rows(
    const Frame& frame, std::span<const std::uint64_t> keys, std::uint64_t row_limit) {
  ColumnSelection selection =
      check_column_selection(keys, frame.column_count(), frame.row_count(), row_limit);
  if (!std::holds_alternative<column_selection::Selected>(selection)) {
    return std::unexpected(CheckGroupingFailure(std::move(selection)));
  }
  auto grouping = group_rows_by_key(frame.row_count(), keys, frame, random_hash_seed());
  if (!grouping) return std::unexpected(CheckGroupingFailure(grouping.error()));
  return collect_row_groups(std::move(*grouping));
}

// Expects a selection that was refused. Passing a Selected one would reach the last branch, where
// `std::get` throws.
ExecutionError key_columns_failure(const ColumnSelection& selection) {
  using Reason = execution_failure::KeyColumns::Reason;
  execution_failure::KeyColumns failure;
  if (std::holds_alternative<column_selection::Empty>(selection)) {
    failure.reason = Reason::Empty;
  } else if (const auto* outside = std::get_if<column_selection::OutOfRange>(&selection)) {
    failure = {Reason::OutOfRange, outside->position, outside->column, std::nullopt};
  } else if (const auto* repeated = std::get_if<column_selection::Repeated>(&selection)) {
    failure = {Reason::Repeated, repeated->position, repeated->column, std::nullopt};
  } else {
    failure.reason = Reason::Limit;
    failure.limit = std::get<LimitExceeded>(selection);
  }
  return ExecutionError(std::move(failure));
}

// Group g holds the members from offset g up to, but not including, offset g + 1. Offsets 0, 2, 5
// over members 4, 7, 0, 1, 3 give the groups 4, 7 and 0, 1, 3. The loop adds to `group` rather
// than subtracting from the size, so an empty offset list gives no groups instead of wrapping.
CheckRowGroups collect_row_groups(RowGroups&& grouping) {
  CheckRowGroups groups;
  if (grouping.offsets.size() > 1) groups.reserve(grouping.offsets.size() - 1);
  for (std::uint64_t group = 0; group + 1 < grouping.offsets.size(); ++group) {
    const std::uint64_t begin = grouping.offsets[group];
    const std::uint64_t end = grouping.offsets[group + 1];
    QUELT_CHECK(begin <= end, "a grouping's offsets ascend");
    QUELT_CHECK_LE(end, grouping.members.size(), "a grouping's offsets lie within its members");
    groups.emplace_back(grouping.members.begin() + static_cast<std::ptrdiff_t>(begin),
                        grouping.members.begin() + static_cast<std::ptrdiff_t>(end));
  }
  // The grouping's own lists go now rather than with the caller's value.
  RowGroups released = std::move(grouping);
  return groups;
}

// Gives a fixed value whose alternative corresponds to the column type. A new column type needs a
// case here, or it ends in the internal error.
OwnedCell sample_cell(ColumnType type) {
  switch (type) {
    case ColumnType::Str:
      return std::string("sample");
    case ColumnType::Int:
      return std::int64_t{0};
    case ColumnType::Float:
      return 0.0;
    case ColumnType::Date:
      return CalendarDate{2000, 1, 1};
    case ColumnType::DateTime:
      return DateTime{CalendarDate{2000, 1, 1}, 0, 0, 0};
  }
  internal_error("a declared column type");
}

// Key column, whole key and intermediate uniqueness checks are rejected here, so code that
// receives a record need not handle those kinds.
PlanCheckRecord check_declaration(const PlanView& plan, CheckId id) {
  QUELT_CHECK_LT(id.value, plan.check_count(), "a check id lies within the plan's checks");
  const PlanCheckRecord record = plan.check_record(id.value);
  QUELT_CHECK(record.kind != PlanCheckKind::KeyColumn && record.kind != PlanCheckKind::WholeKey &&
                  record.kind != PlanCheckKind::IntermediateUnique,
              "a column or dataset check holds its declaration");
  return record;
}

// The first check with this name decides, even if a later one shares it. An unknown name answers
// false, just like a known check whose flag is 0.
bool check_flag_by_name(const PlanView& plan, std::string_view name) {
  const std::uint64_t count = plan.check_count();
  for (std::uint64_t check = 0; check < count; ++check) {
    const PlanCheckRecord record = plan.check_record(check);
    if (record.name == name) return record.flag != 0;
  }
  return false;
}

}  // namespace quelt
