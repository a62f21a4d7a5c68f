// Appending a text node to the nodes of a document under construction, as
// the copy expansion of column definitions does for each copied name.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quelt {

class DocumentNode;

// Appends a text node holding a copy of `text` and returns its index.
std::uint64_t push_text_node(std::vector<DocumentNode>& nodes, std::string_view text);

}  // namespace quelt
