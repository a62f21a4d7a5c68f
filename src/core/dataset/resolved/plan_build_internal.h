// The steps of a region's build that live in their own files.
#pragma once

#include <cstdint>
#include <vector>

#include "core/dataset/resolved/read_lowering.h"

namespace quelt::resolved {

// The pending operands of a value or text function node.
struct PendingOperand {
  analysed::NodeRef node;
  std::uint8_t flag = 0;
};

// Fills a value or text function node: kind, payload, handlers, operands.
void lower_function_node(PlanBuilder& builder, const analysed::AnalyzedDeclaration& declaration,
                         const analysed::BoundNode& bound,
                         const analysed::node::Operation& operation, NodeDraft& draft,
                         std::vector<PendingOperand>& pending);

void add_handler(PlanBuilder& builder, NodeDraft& draft, std::string name, HandlerKind kind);
// A multiple_matches and an absent handler as the flags of the region's
// intermediate at `position` say.
ResolutionStatus add_intermediate_handlers(PlanBuilder& builder, NodeDraft& draft,
                                           std::uint64_t position, std::string_view label);
// The absent handler of a read of input `input_name`, unless the read must
// match or the node already counts a handler of that name.
void add_absent_handler(PlanBuilder& builder, const analysed::AnalyzedDeclaration& declaration,
                        NodeDraft& draft, const analysed::node::ReadRecord& read,
                        std::string_view input_name);

// Fill the node under construction for reads through relations (bound
// kinds 2, 18, 19 and 30), ODM item reads and aggregates.
ResolutionStatus lower_relation_read(PlanBuilder& builder, const ReadScope& scope,
                                     const analysed::BoundNode& bound, NodeDraft& draft);
ResolutionStatus lower_odm_item_read(PlanBuilder& builder, const ReadScope& scope,
                                     NodeDraft& draft, const analysed::OdmItemRead& read);
ResolutionStatus lower_aggregate_read(PlanBuilder& builder, const ReadScope& scope,
                                      NodeDraft& draft, const analysed::AggregateRead& read);

// `marks` are the template's window marks: a derivation of a marked column
// is evaluated in the template's window stage.
ResolutionStatus build_row_bindings(PlanBuilder& builder, const ReadScope& scope,
                                    std::uint32_t position, std::span<const std::uint8_t> marks);
ResolutionStatus build_column_bindings(PlanBuilder& builder, const ReadScope& scope,
                                       std::uint64_t position);
ResolutionStatus fill_cell_matrix(PlanBuilder& builder, const ReadScope& scope,
                                  std::uint32_t first_binding);
ResolutionStatus build_plan_checks(PlanBuilder& builder, const ReadScope& scope);

}  // namespace quelt::resolved
