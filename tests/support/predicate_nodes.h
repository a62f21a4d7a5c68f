// A predicate value node for engine tests: the expression bound as a
// predicate, each of its names read by a read of one kind from its column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset/columnar/plan/plan_nodes.h"

namespace quelt::testing {

PlanValueNode predicate_node(std::string_view text, std::string_view path,
                             std::vector<std::pair<std::string, std::uint32_t>> names,
                             ReadKind read_kind);

}  // namespace quelt::testing
