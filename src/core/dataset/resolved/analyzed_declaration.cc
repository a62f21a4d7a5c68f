/*
 * Defines the special members of BoundNode and the checked conversion from a kind byte to a column
 * type.
 */
#include "core/dataset/resolved/analyzed_declaration.h"

namespace quelt::analysed {

BoundNode::BoundNode() = default;
BoundNode::BoundNode(NodeKind node_kind, std::string node_label, NodePayload node_payload)
    : kind(node_kind), label(std::move(node_label)), payload(std::move(node_payload)) {}
// A copy shares its child nodes, as payloads hold them by shared pointer.
BoundNode::BoundNode(const BoundNode&) = default;
BoundNode::BoundNode(BoundNode&&) noexcept = default;
BoundNode& BoundNode::operator=(const BoundNode&) = default;
BoundNode& BoundNode::operator=(BoundNode&&) noexcept = default;
BoundNode::~BoundNode() = default;

std::optional<ColumnType> column_type_of_kind(std::uint8_t kind) {
  // Tested before the cast, which would otherwise yield a value naming no column type: 4 converts,
  // 5 gives none.
  if (kind > static_cast<std::uint8_t>(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(kind);
}

}  // namespace quelt::analysed
