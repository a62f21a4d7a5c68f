/*
 * Finds the earliest accepted where clause that overlaps a new one. accept numbers each clause and
 * files it under its set of columns, with position lists per column and value; first_overlap then
 * visits the groups whose column set holds the clause's or is held by it. The lists only narrow
 * the candidates, and where_clauses_overlap decides on each. A clause that is empty or repeats a
 * column bypasses the groups and is compared directly.
 */
#include "core/submission_values/where_overlap_index.h"

#include <algorithm>

namespace quelt {
namespace {

// The clause's columns sorted, or none when it tests a column twice.
std::optional<std::vector<std::string_view>> distinct_columns(
    std::span<const BorrowedWhereCondition> clause) {
  std::vector<std::string_view> columns;
  columns.reserve(clause.size());
  for (const BorrowedWhereCondition& condition : clause) columns.push_back(condition.column);
  std::ranges::sort(columns);
  if (std::ranges::adjacent_find(columns) != columns.end()) return std::nullopt;
  return columns;
}

// The clause must test the column; first_in_group passes a pivot taken from columns that the
// clause contains.
const BorrowedWhereCondition& condition_on(std::span<const BorrowedWhereCondition> clause,
                                           std::string_view column) {
  return *std::ranges::find(clause, column, &BorrowedWhereCondition::column);
}

bool is_negative(const BorrowedWhereCondition& condition) {
  return condition.comparator != WhereComparator::None;
}

// Positions arrive in ascending order, so comparing with the last one is enough to drop repeats,
// and first_in_group can merge the lists without sorting.
void append_position(std::vector<std::size_t>& positions, std::size_t position) {
  if (positions.empty() || positions.back() != position) positions.push_back(position);
}

}  // namespace

std::optional<std::size_t> WhereOverlapIndex::first_in_group(
    const ColumnSetGroup& group, std::span<const BorrowedWhereCondition> clause,
    std::string_view pivot, std::optional<std::size_t> before) const {
  const auto found = group.conditions.find(pivot);
  if (found == group.conditions.end()) return std::nullopt;
  const ColumnConditions& conditions = found->second;
  const BorrowedWhereCondition& own = condition_on(clause, pivot);
  // Ascending runs of the accepted clauses that may meet the condition on
  // the pivot column; the others cannot overlap.
  std::vector<std::span<const std::size_t>> runs;
  // Accepted negative conditions are candidates whatever the new one is. A new negative condition
  // adds all the positives, while a new positive one listing "A" and "B" adds only the clauses
  // filed under "A" or "B".
  runs.emplace_back(conditions.negative);
  if (is_negative(own)) {
    runs.emplace_back(conditions.positive);
  } else {
    for (const std::string_view value : own.values) {
      const auto listed = conditions.positive_by_value.find(value);
      if (listed != conditions.positive_by_value.end()) runs.emplace_back(listed->second);
    }
  }
  // Walks the runs in one ascending order, up to the first overlap.
  std::size_t last = 0;
  bool any = false;
  while (true) {
    std::span<const std::size_t>* lowest = nullptr;
    for (std::span<const std::size_t>& run : runs) {
      if (!run.empty() && (lowest == nullptr || run.front() < lowest->front())) lowest = &run;
    }
    if (lowest == nullptr) return std::nullopt;
    const std::size_t position = lowest->front();
    *lowest = lowest->subspan(1);
    // Positions only rise from here, so nothing further can beat the overlap already found.
    if (before && position >= *before) return std::nullopt;
    // A clause listing both "A" and "B" can turn up in two runs, and the merge makes its repeats
    // adjacent. The any flag is needed because 0, the initial last, is also a real position.
    if (any && position == last) continue;
    any = true;
    last = position;
    if (where_clauses_overlap(clause, accepted_[position])) return position;
  }
}

std::optional<std::size_t> WhereOverlapIndex::first_overlap(
    std::span<const BorrowedWhereCondition> clause) const {
  const auto columns = distinct_columns(clause);
  std::optional<std::size_t> first;
  const auto consider = [&](std::size_t position) {
    if ((!first || position < *first) && where_clauses_overlap(clause, accepted_[position])) {
      first = position;
    }
  };
  if (!columns || columns->empty()) {
    for (std::size_t position = 0; position < accepted_.size() && !first; ++position) {
      consider(position);
    }
    return first;
  }
  for (const std::size_t position : irregular_) consider(position);
  // Every group is looked at, since a later one can hold an earlier position: with 0 and 5 in the
  // first group and 1 in the second, a hit on 5 can still give way to 1.
  for (const ColumnSetGroup& group : groups_) {
    const bool group_within = std::ranges::includes(*columns, group.columns);
    if (!group_within && !std::ranges::includes(group.columns, *columns)) continue;
    // Both clauses test every column of the smaller set.
    const std::string_view pivot = group_within ? group.columns.front() : columns->front();
    if (auto position = first_in_group(group, clause, pivot, first)) first = position;
  }
  return first;
}

void WhereOverlapIndex::accept(std::span<const BorrowedWhereCondition> clause) {
  const std::size_t position = accepted_.size();
  accepted_.push_back(clause);
  auto columns = distinct_columns(clause);
  if (!columns || columns->empty()) {
    irregular_.push_back(position);
    return;
  }
  // The size before the push is the index the new group gets. The key is copied, so columns can
  // still be moved into the group.
  auto [slot, added] = group_of_.try_emplace(*columns, groups_.size());
  if (added) groups_.push_back(ColumnSetGroup{*std::move(columns), {}});
  ColumnSetGroup& group = groups_[slot->second];
  for (const BorrowedWhereCondition& condition : clause) {
    ColumnConditions& indexed = group.conditions[condition.column];
    if (is_negative(condition)) {
      append_position(indexed.negative, position);
      continue;
    }
    append_position(indexed.positive, position);
    for (const std::string_view value : condition.values) {
      append_position(indexed.positive_by_value[value], position);
    }
  }
}

}  // namespace quelt
