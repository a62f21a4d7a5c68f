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

ResolutionStatus build_row_bindings(PlanBuilder& builder, const ReadScope& scope,
                                    std::uint32_t position);
ResolutionStatus build_column_bindings(PlanBuilder& builder, const ReadScope& scope,
                                       std::uint64_t position);
ResolutionStatus fill_cell_matrix(PlanBuilder& builder, const ReadScope& scope,
                                  std::uint32_t first_binding);
ResolutionStatus build_plan_checks(PlanBuilder& builder, const ReadScope& scope);

}  // namespace quelt::resolved
