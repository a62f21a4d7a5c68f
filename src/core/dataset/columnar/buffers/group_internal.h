// What the grouping passes share with the groups' member lists.
#pragma once

#include <cstdint>
#include <span>

#include "core/dataset/columnar/buffers/group.h"

namespace quelt {

// The groups' member lists, in position order within each group, from the
// group number of every position.
// Throws std::bad_alloc when the lists cannot be made.
RowGroups groups_from_assignment(std::span<const std::uint64_t> group_of, std::uint64_t group_count);

}  // namespace quelt
