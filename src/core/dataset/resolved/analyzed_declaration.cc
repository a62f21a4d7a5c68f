#include "core/dataset/resolved/analyzed_declaration.h"

namespace quelt::analysed {

BoundNode::BoundNode() = default;
BoundNode::BoundNode(NodeKind node_kind, std::string node_label, NodePayload node_payload)
    : kind(node_kind), label(std::move(node_label)), payload(std::move(node_payload)) {}
BoundNode::BoundNode(const BoundNode&) = default;
BoundNode::BoundNode(BoundNode&&) noexcept = default;
BoundNode& BoundNode::operator=(const BoundNode&) = default;
BoundNode& BoundNode::operator=(BoundNode&&) noexcept = default;
BoundNode::~BoundNode() = default;

}  // namespace quelt::analysed
