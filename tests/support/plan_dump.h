// A deterministic text form of a resolved plan, one record a line, for
// golden tests of the plan build.
#pragma once

#include <string>

namespace quelt::resolved {
class ResolvedPlan;
}

namespace quelt::testing {

std::string dump_resolved_plan(const resolved::ResolvedPlan& plan);

}  // namespace quelt::testing
