// Lowering bound derivation trees into the plan's value nodes. Every node
// is appended after its operands, so an operand's id is always below its
// parent's; the id answered for a derivation is the last one its lowering
// appended.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "core/dataset/resolved/plan_builder.h"

namespace quelt::resolved {

// A value node before it is appended: the record with its own lists.
struct NodeDraft {
  ValueNode node;
  std::vector<NodeOperand> operands;
  std::vector<PlanRead> reads;
  std::vector<std::uint32_t> handlers;
};

std::expected<std::uint32_t, ResolutionError> lower_plan_reads(PlanBuilder& builder,
                                                               const ReadScope& scope,
                                                               const analysed::NodeRef& root,
                                                               const ReadContext& context);
std::expected<std::uint32_t, ResolutionError> lower_predicate_node(
    PlanBuilder& builder, const ReadScope& scope, const analysed::PredicateRef& predicate,
    const ReadContext& context);
// Orders the draft's handlers by kind and appends it.
std::expected<std::uint32_t, ResolutionError> append_value_node(PlanBuilder& builder,
                                                                NodeDraft draft);
std::expected<PlanRead, ResolutionError> lower_operand_read(std::uint64_t output_column_count,
                                                            std::uint32_t first_column,
                                                            const ReadContext& context,
                                                            std::uint64_t index);
// A predicate node with no reads yet, labelled by the predicate's text.
NodeDraft predicate_node_draft(const analysed::PredicateRef& predicate);
// The read of an intermediate's field by a bound reference.
std::expected<PlanRead, ResolutionError> intermediate_field_read(
    const ReadScope& scope, const analysed::Reference& reference);
// `label` names the join record a read through a join appends.
std::expected<PlanRead, ResolutionError> lower_bound_reference(
    PlanBuilder& builder, const ReadScope& scope, const ReadContext& context,
    const analysed::Reference& reference, std::string_view label = {});

}  // namespace quelt::resolved
