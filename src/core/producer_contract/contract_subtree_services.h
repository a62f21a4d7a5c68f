// The subtree check services of the producer contract: the built-in call
// checks, the window limits, the aggregate checks, the odm references and
// the flag conditions of one specification, as the checks without data run
// them.
#pragma once

#include <optional>

#include "core/ast/subtree_check.h"
#include "core/specification/aggregates/aggregate_check.h"

namespace quelt {

struct Specification;

class ContractSubtreeServices final : public SubtreeCheckServices {
 public:
  // `specification` outlives the services.
  explicit ContractSubtreeServices(const Specification& specification);

  // A name or source passes here: the row analysis binds every reference
  // against the inputs and intermediates and reports an unknown one as a
  // row problem of the contract.
  std::optional<SpecError> bind_reference_node(const AstTree& tree, AstNodeId id) override;
  // The condition's compile state: a limit it stopped at, or the refusal
  // of any other compile failure.
  std::optional<SpecError> compile_predicate_node(const AstTree& tree, AstNodeId id) override;
  std::optional<CallCheckFailure> check_builtin_call(const AstTree& tree, AstNodeId id) override;
  std::optional<SpecError> check_aggregate_node(const AstTree& tree, AstNodeId id,
                                                const SubtreeCheckContext& context) override;
  std::optional<SpecError> check_window_limits(const AstTree& tree, AstNodeId id) override;
  std::optional<SpecError> resolve_odm_reference(const AstTree& tree, AstNodeId id) override;

 private:
  const Specification& specification_;
  SpecificationIntermediateTests intermediates_;
};

}  // namespace quelt
