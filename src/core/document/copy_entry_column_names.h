// The column names a column copy entry copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quelt {

class Document;

// For each item of the `columns` sequence of a copy entry's `copy` mapping,
// in order: the item's text, or nothing when the item is not a text. A node
// that is not a mapping, a mapping without `columns`, or a `columns` value
// that is not a sequence gives an empty list. The texts borrow from the
// document.
std::vector<std::optional<std::string_view>> copy_entry_column_names(const Document& document,
                                                                     std::uint64_t copy);

}  // namespace quelt
