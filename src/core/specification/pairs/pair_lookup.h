// The binding of a pair relation: an intermediate that declares
// `inner_join` holds one record per matching pair of a left (`dataset`) and
// a right (`inner_join`) record on `key`. Both sides are resolved, the key
// is paired and type-checked, the key expressions, filter and derivations
// are bound over the pair record, and the exposed fields and verifications
// are settled. Anything reported gives the failed form, which keeps only the
// declared fields so that readers of the relation are still checked.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/specification/intermediates/bound_intermediate.h"
#include "core/specification/intermediates/intermediate_plan.h"
#include "core/specification/pairs/pair_expressions.h"

namespace quelt {

class OperationKinds;

struct PairLookupScope {
  const AstTree& tree;
  const OperationKinds& operations;
  // Declared in the specification, found by id.
  std::span<const IntermediateDeclaration> declarations;
  PairSideScope sides;
  std::uint64_t input_count = 0;
  // The binder's services, through which key expressions and derivations
  // are bound over the pair record.
  binder::BinderServices& services;
};

// `ordinal` is the relation's place among the pair relations in plan order,
// from 1; `word` is carried into each bound verification.
std::expected<BoundIntermediate, PlanError> bind_pair_lookup(const IntermediatePlan& plan,
                                                             std::uint64_t ordinal,
                                                             std::uint64_t word,
                                                             const PairLookupScope& scope,
                                                             std::vector<FindingCause>& findings);

}  // namespace quelt
