// Stand-ins for the services the planning and binding of intermediates and
// aggregates reach before their own subsystems exist: the binder's
// recursive step for key expressions and subtree check services that pass
// every node.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ast/ast_access.h"
#include "core/ast/specification.h"
#include "core/ast/subtree_check.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/intermediates/intermediate_order.h"
#include "core/specification/intermediates/key_operand.h"

namespace quelt::testing {

// Binds every key expression to one reference read per name it is asked
// about, or reports it (a finding at the path) when told to, or fails.
class FakeKeyExpressionBinder final : public KeyExpressionBinder {
 public:
  std::optional<BoundDerivation> bound;  // the answer; none reports
  std::optional<PlanError> error;
  // Reports without recording a finding.
  bool silent = false;
  std::vector<std::string> asked;

  std::expected<std::optional<BoundDerivation>, PlanError> bind_derivation(
      AstNodeId, std::string_view spec_path, const TypingScope&,
      std::vector<FindingCause>& findings) override {
    asked.emplace_back(spec_path);
    if (error) return std::unexpected(*error);
    if (!bound && !silent) {
      findings.push_back(finding_cause::UnknownReference{std::string(spec_path), "?"});
    }
    return bound;
  }
};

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
  context.services = &services;
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    context.intermediates.push_back(
        KnownIntermediate{intermediate.id.text, intermediate.inner_join.has_value()});
  }
  return context;
}

}  // namespace quelt::testing
