// The order in which a template's driver stage may complete its rows: its
// filter first, over the bindings it needs, and the bindings that cannot
// change what the filter keeps or how the stage fails only over the rows it
// keeps.
#pragma once

#include <optional>
#include <vector>

#include "core/plan/plan_records.h"

namespace quelt {

class PlanView;
struct PlanTemplate;

// The non-window bindings of a template with a filter before its windows,
// split in two, each in binding order: `before` complete every built row
// (the columns the filter reads, directly or through the keys of the
// lookups it reads), `after` only the rows the filter keeps. An `after`
// binding is a literal with no handler of its own: its value and its
// conformance to the column are the same on every row, so a failure on a
// dropped row fails on a kept one too. None when nothing may wait, or when
// the filter or a `before` binding reads something whose columns are not
// known here (a window, a join, a derived or self lookup, a key
// expression): the stage then completes every row before filtering.
struct FilterFirstBindings {
  std::vector<BindingId> before;
  std::vector<BindingId> after;
};
std::optional<FilterFirstBindings> filter_first_bindings(const PlanView& plan,
                                                         const PlanTemplate& row_template);

}  // namespace quelt
