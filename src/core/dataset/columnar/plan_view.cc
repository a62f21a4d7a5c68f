/*
 * Defines PlanView's destructor and PlanValueNode's defaulted special members out of line, so they
 * are generated here, where the included node headers are visible, and copy or move member by
 * member.
 */
#include "core/dataset/columnar/plan_view.h"

#include "core/dataset/columnar/plan_nodes.h"
#include "core/dataset/derivation_nodes.h"

namespace quelt {

PlanView::~PlanView() = default;

PlanValueNode::PlanValueNode() = default;
PlanValueNode::PlanValueNode(const PlanValueNode&) = default;
PlanValueNode::PlanValueNode(PlanValueNode&&) noexcept = default;
PlanValueNode& PlanValueNode::operator=(const PlanValueNode&) = default;
PlanValueNode& PlanValueNode::operator=(PlanValueNode&&) noexcept = default;
PlanValueNode::~PlanValueNode() = default;

}  // namespace quelt
