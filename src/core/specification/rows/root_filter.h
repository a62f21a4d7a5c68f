// The root `filter` of a specification without `rows`: it selects the base
// input's records before any output column is derived, so it may read only
// columns of the base input, written qualified by the base input's name.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/finding_cause_fwd.h"
#include "core/specification/plan_error.h"

namespace quelt::rows {

// The filter bound for evaluation over the base record: each operand reads
// the base input's column at its position (a DeclaredColumn read whose
// target is that position), sorted by name.
struct BoundRootFilter {
  std::shared_ptr<const BoundExpression> expression;
  std::vector<binder::BoundRead> operands;
};

// Every name the filter reads is examined, each text once, before anything
// is bound: an unqualified name is read before the phase that derives it
// (RootFilterPhaseBoundary); a qualified name that is not a column of the
// base input, written with the base input's own name, is unknown, whatever
// else it names. With any such finding, or when the expression failed to
// compile (its finding recorded), there is no bound filter. A limit overrun
// of the expression ends the pass.
std::expected<std::optional<BoundRootFilter>, PlanError> bind_root_filter(
    const AstTree& tree, AstNodeId filter, std::string_view base_name,
    std::span<const binder::ColumnEntry> base_columns, std::vector<FindingCause>& findings);

}  // namespace quelt::rows
