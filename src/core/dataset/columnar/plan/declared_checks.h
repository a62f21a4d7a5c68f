// The column checks a plan declares, as the verification report reads them:
// each with the name its results carry, the output column it belongs to and
// its parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ast/column_check.h"

namespace quelt {

class PlanView;

struct DeclaredColumnCheck {
  // The name the check's results carry (CheckResult::id).
  std::string id;
  // The column's position among the output region's columns.
  std::uint64_t column = 0;
  // The parameters; a check decided value by value also carries its spec
  // path and declared id.
  ColumnCheck check;
  bool warning = false;
};

// Every check of the plan that waits for an output column and whose kind
// has column check parameters, in plan order.
std::vector<DeclaredColumnCheck> declared_column_checks(const PlanView& plan);

}  // namespace quelt
