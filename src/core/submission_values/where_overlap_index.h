// The where clauses a validation has accepted, indexed so that the first
// accepted clause a new one overlaps is found without comparing it with
// every earlier clause: clauses are grouped by their column set, and within
// a group each column's positive conditions are indexed by value.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/submission_values/where_clauses.h"

namespace quelt {

class WhereOverlapIndex {
 public:
  // The acceptance position of the earliest accepted clause that
  // where_clauses_overlap says the clause overlaps, or none. The clause
  // must have at least one condition.
  std::optional<std::size_t> first_overlap(std::span<const BorrowedWhereCondition> clause) const;
  // Accepts the clause, which must outlive the index.
  void accept(std::span<const BorrowedWhereCondition> clause);

 private:
  struct ColumnConditions {
    // Acceptance positions, ascending.
    std::unordered_map<std::string_view, std::vector<std::size_t>> positive_by_value;
    std::vector<std::size_t> positive;
    std::vector<std::size_t> negative;
  };
  struct ColumnSetGroup {
    std::vector<std::string_view> columns;  // sorted, distinct
    std::unordered_map<std::string_view, ColumnConditions> conditions;
  };

  std::optional<std::size_t> first_in_group(const ColumnSetGroup& group,
                                            std::span<const BorrowedWhereCondition> clause,
                                            std::string_view pivot,
                                            std::optional<std::size_t> before) const;

  std::vector<std::span<const BorrowedWhereCondition>> accepted_;
  std::vector<ColumnSetGroup> groups_;
  std::map<std::vector<std::string_view>, std::size_t> group_of_;
  // Clauses that test one column twice; always compared one by one.
  std::vector<std::size_t> irregular_;
};

}  // namespace quelt
