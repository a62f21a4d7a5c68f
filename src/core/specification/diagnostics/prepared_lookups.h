// Names for positions: the column names of a position list, and the first
// text paired with a declared name across several lists.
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

// One list of declared names with a text paired to each (or none).
struct NamedTextList {
  std::span<const std::string> names;
  std::span<const std::optional<std::string>> texts;  // one per name
};

// The first list holding the name decides for itself: its paired text when
// present; an absent one moves on to the next list.
std::optional<std::string_view> paired_text_for_name(std::span<const NamedTextList> lists,
                                                     std::string_view name);

}  // namespace quelt
