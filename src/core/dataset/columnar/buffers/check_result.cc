/*
 * Fills and compares the failing-row lists of check results; both ways of filling a list keep
 * cells_ at exactly width_ cells per entry of rows_, which key(index) needs to cut its span.
 */
#include "core/dataset/columnar/buffers/check_result.h"

#include <utility>

#include "core/internal_error.h"

namespace quelt {

FailingKeys::FailingKeys(std::uint64_t width, std::vector<std::uint64_t> rows,
                         std::vector<OwnedCell> cells)
    : cells_(std::move(cells)), rows_(std::move(rows)), width_(width) {
  // Checks the members because both parameters have been moved from by now; 3 rows of width 2 need
  // 6 cells.
  QUELT_CHECK_EQ(cells_.size(), rows_.size() * width_, "a failing key list holds every key");
}

void FailingKeys::push_back(std::span<const OwnedCell> key, std::uint64_t row) {
  QUELT_CHECK_EQ(key.size(), width_, "a failing key has the list's width");
  cells_.insert(cells_.end(), key.begin(), key.end());
  rows_.push_back(row);
}

bool operator==(const FailingKeys& left, const FailingKeys& right) {
  if (left.rows_ != right.rows_) return false;
  return left.rows_.empty() || (left.width_ == right.width_ && left.cells_ == right.cells_);
}

// Written out field by field, so a new field of CheckResult takes part in equality only once it is
// added here.
bool operator==(const CheckResult& left, const CheckResult& right) {
  return left.evaluated_count == right.evaluated_count && left.id == right.id &&
         left.failing_keys == right.failing_keys && left.codelist == right.codelist &&
         left.unexpected_values == right.unexpected_values &&
         left.group_counts == right.group_counts && left.group_sizes == right.group_sizes &&
         left.value_level_matches == right.value_level_matches &&
         left.evaluated == right.evaluated && left.failure_count == right.failure_count &&
         left.total == right.total && left.kind == right.kind;
}

}  // namespace quelt
