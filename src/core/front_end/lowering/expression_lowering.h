// The lowering of expression texts and of the selection fields built from
// names: predicates, variables, variable lists, order terms and keep
// policies. Like the whole lowering it never fails: a value of another shape
// becomes a placeholder node, an empty list or a default.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_terms.h"
#include "core/ast/located_path.h"
#include "core/expression/expression_error.h"

namespace quelt {

struct BoundExpression;
struct LoweringContext;
enum class KeepPolicy : std::uint8_t;

using ExpressionCompileResult = std::expected<BoundExpression, ExpressionPolicyViolation>;

// Binds an expression text in its context, handing the binder the rendered
// spec path of `location`.
ExpressionCompileResult compile_expression_text(LoweringContext& context, std::string_view text,
                                                ExpressionContext expression_context,
                                                const LocatedPath& location);

// Appends an expression node at `location` holding the compile result, the
// source text (the text of `node` when it is text) and, for a compiled
// expression, one name node per reference below it.
AstNodeId lower_expression_node(LoweringContext& context, ExpressionContext expression_context,
                                std::uint64_t node, const LocatedPath& location,
                                ExpressionCompileResult result);

// A text compiled in the predicate context; a placeholder for anything else.
AstNodeId lower_predicate_field(LoweringContext& context, std::uint64_t node,
                                const LocatedPath& location);

// A name node holding the text; a placeholder with the empty text otherwise.
AstNodeId lower_variable_field(LoweringContext& context, std::uint64_t node,
                               const LocatedPath& location);

// One variable node per item of a sequence, each under its list position;
// anything else gives an empty list.
std::vector<AstNodeId> lower_variable_list(LoweringContext& context, std::uint64_t node,
                                           const LocatedPath& location);

// The order terms of a list. With `skip_first` a list of fewer than two
// items gives none and the first item is left out (positions still count it).
std::vector<OrderTerm> lower_order_terms(LoweringContext& context, std::uint64_t node,
                                         const LocatedPath& location, bool skip_first);

// The terms of a mapping's `order_by` when it is written with a value other
// than null (its segment pushed even when the value is no list).
std::vector<OrderTerm> decode_order_by_field(LoweringContext& context, std::uint64_t mapping,
                                             const LocatedPath& location);

// First for the word "first", Last for "last", None otherwise.
KeepPolicy decode_keep_policy(const LoweringContext& context, std::uint64_t mapping);

}  // namespace quelt
