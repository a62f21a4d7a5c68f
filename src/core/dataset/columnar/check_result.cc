/*
 * Decides equality of two check results field by field, stopping at the first difference.
 */
#include "core/dataset/columnar/check_result.h"

namespace quelt {

// The fields are listed by hand: one added to CheckResult but not here would let differing results
// compare equal.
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
