// The `when` predicates of case derivations: every name a predicate reads is
// resolved in the derivation's context, an unknown name becomes a predicate
// finding, and a predicate whose names all resolve is typed and bound.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/specification/plan_error.h"

namespace quelt {
struct FindingCause;
}  // namespace quelt

namespace quelt::binder {

struct BoundCondition;
struct DerivationBindingContext;

// Binds the predicate of the expression node `when`. Null when a finding
// was recorded instead: in a row scope any finding since `case_mark` (where
// the whole case began) counts, so a later branch yields no bound predicate
// once an earlier one failed; in a column scope only the predicate's own.
std::expected<std::shared_ptr<const BoundCondition>, PlanError> bind_case_predicate(
    DerivationBindingContext& scope, AstNodeId when, std::size_t case_mark);

// Rewrites, from `start` on, the unknown-reference findings that the name
// resolution recorded for a predicate into PredicateUnknownField findings
// (a withheld finding stays withheld).
void rewrite_predicate_findings(std::vector<FindingCause>& findings, std::size_t start);

}  // namespace quelt::binder
