/*
 * Grows the node vector by one text node; earlier indices stay valid, though references into the
 * vector may not.
 */
#include "core/specification/intermediates/text_node.h"

#include <string>

#include "core/document/document_node.h"

namespace quelt {

std::uint64_t push_text_node(std::vector<DocumentNode>& nodes, std::string_view text) {
  nodes.push_back(DocumentNode::text(std::string(text)));
  return nodes.size() - 1;
}

}  // namespace quelt
