// The walks over a derivation's subtree before it is bound: whether the
// subtree holds a built-in call or flag predicate that failed its check, and
// then one finding for every failed expression, predicate, call and case
// condition in it.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "core/ast/ast_fwd.h"
#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/ast/located_path.h"
#include "core/diagnostic/diagnostic.h"
#include "core/specification/plan_error.h"

namespace quelt::binder {

// Has-failures: a failed call outcome or flag predicate in the subtree (case
// conditions are not visited).
std::expected<bool, PlanError> check_node_tree(const AstTree& tree, AstNodeId node);
std::expected<void, PlanError> bind_node_tree(const AstTree& tree, AstNodeId node,
                                              std::vector<FindingCause>& findings);
// The bind walk runs only when the check walk reports failures.
std::expected<bool, PlanError> check_then_bind_node_tree(const AstTree& tree, AstNodeId node,
                                                         std::vector<FindingCause>& findings);

// The diagnostic of an expression that failed to compile for a reason other
// than a limit, at `path`, with the character position of the failure and,
// when the reader placed it, its line and column in the source text.
Diagnostic failed_expression_diagnostic(const ast::ExpressionNode& expression,
                                        std::string_view path);
// The same from the compiler's failure, the expression's written text and
// the failure's place in the source.
Diagnostic failed_expression_diagnostic(const violation::Invalid& failure, std::string_view path,
                                        std::string_view text,
                                        const std::optional<NodeSourcePosition>& place);

// The diagnostic of a case condition that failed to compile (limit failures
// excepted, which are reported before binding).
std::optional<Diagnostic> record_key_failure(const AstTree& tree, bool has_key, AstNodeId key);

}  // namespace quelt::binder
