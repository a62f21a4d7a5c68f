// Names for positions: the column names of a position list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// The names at the positions, in the positions' order (a name may repeat).
// A position outside the column table is a broken invariant.
std::vector<std::string_view> collect_column_names(std::span<const std::string> column_names,
                                                   std::span<const std::uint64_t> positions);

}  // namespace quelt
