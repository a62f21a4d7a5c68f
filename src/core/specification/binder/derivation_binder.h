// The binder's main step: one derivation of the specification tree bound
// against a binding scope. Problems in the document become findings in the
// scope (the derivation is then Unbound); only broken invariants and name
// table failures end binding with a PlanError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ast/ast_fwd.h"
#include "core/ast/ast_ids.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/plan_error.h"

namespace quelt::binder {

struct SourceExpression;

// `owner` is the caller's index of the declaration being bound (the
// column's position for a column), handed unchanged to nested derivations.
// When the scope names what its reader records for unadmitted reads, the
// derivation's findings about them are recorded so once it is bound.
std::expected<BoundDerivation, PlanError> bind_derivation(DerivationBindingContext& scope, AstNodeId node,
                                                          std::uint64_t owner);

// Types the expression over its reads and completes it; Unbound when
// findings were added since `findings_before`.
std::expected<BoundDerivation, PlanError> finish_expression_binding(DerivationBindingContext& scope,
                                                                    const ast::ExpressionNode& node,
                                                                    std::vector<BoundRead> reads,
                                                                    std::size_t findings_before);

// A name or sourced node bound in its scope: the row-scope road in row
// scopes, the column-scope binder otherwise.
std::expected<BoundDerivation, PlanError> bind_source_expression(DerivationBindingContext& scope,
                                                                 const SourceExpression& source,
                                                                 std::uint64_t owner,
                                                                 std::string_view path);

}  // namespace quelt::binder
