// Subtree check services that pass every node, for tests that plan
// intermediates without checking their derivations' subtrees.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ast/ast_access.h"
#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/specification/intermediates/intermediate_order.h"

namespace quelt::testing {

// Each check answers std::nullopt, meaning no failure, without looking at the tree, the node or
// the context. Nothing is recorded, so one instance can serve several contexts, but a test cannot
// learn from it which nodes were visited.
class PassingSubtreeServices final : public SubtreeCheckServices {
 public:
  std::optional<SpecError> bind_reference_node(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
  std::optional<SpecError> compile_predicate_node(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
  std::optional<CallCheckFailure> check_builtin_call(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
  std::optional<SpecError> check_aggregate_node(const AstTree&, AstNodeId,
                                                const SubtreeCheckContext&) override {
    return std::nullopt;
  }
  std::optional<SpecError> check_window_limits(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
  std::optional<SpecError> resolve_odm_reference(const AstTree&, AstNodeId) override {
    return std::nullopt;
  }
};

// A subtree check context over the specification's intermediates.
inline SubtreeCheckContext passing_subtree_context(PassingSubtreeServices& services,
                                                   const Specification& specification) {
  SubtreeCheckContext context;
  // Only the address is stored, so `services` must outlive the returned context and its copies.
  context.services = &services;
  // Keeps declaration order and takes over duplicates as they are. The flag tells whether an inner
  // join is declared: A without one and B with one give {A, false}, {B, true}.
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    context.intermediates.push_back(
        KnownIntermediate{intermediate.id.text, intermediate.inner_join.has_value()});
  }
  return context;
}

}  // namespace quelt::testing
