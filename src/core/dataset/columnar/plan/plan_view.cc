/*
 * Holds the plan interface's destructor and one default answer, and defines the value node's
 * special members once, as memberwise defaults.
 */
#include "core/dataset/columnar/plan/plan_view.h"

#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/derivation_nodes.h"
#include "core/diagnostic/diagnostic.h"

namespace quelt {

PlanView::~PlanView() = default;

// A plan without such findings can inherit this empty answer.
std::span<const Diagnostic> PlanView::deferred_intermediate_findings() const { return {}; }

PlanValueNode::PlanValueNode() = default;
PlanValueNode::PlanValueNode(const PlanValueNode&) = default;
PlanValueNode::PlanValueNode(PlanValueNode&&) noexcept = default;
PlanValueNode& PlanValueNode::operator=(const PlanValueNode&) = default;
PlanValueNode& PlanValueNode::operator=(PlanValueNode&&) noexcept = default;
PlanValueNode::~PlanValueNode() = default;

}  // namespace quelt
