// A deterministic text form of a resolved plan, one record a line, for
// golden tests of the plan build.
#pragma once

#include <string>

namespace quelt::resolved {
class ResolvedPlan;
}

namespace quelt::testing {

std::string dump_resolved_plan(const resolved::ResolvedPlan& plan);
// The scheduled steps, one a line: region, stage, key prefix ('-' for
// none), reach/partition reach, handler level and whether it is observed;
// then each check's evaluation step.
std::string dump_plan_steps(const resolved::ResolvedPlan& plan);

}  // namespace quelt::testing
