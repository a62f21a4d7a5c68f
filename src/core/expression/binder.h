// The binder: admits one derivation expression in the place that holds it.
#pragma once

#include <expected>
#include <string_view>

#include "core/expression/bound_expression.h"
#include "core/expression/expression_error.h"

namespace quelt {

// Parses the text, refuses the constructs the mode does not admit, checks
// that truth values and ordinary values stand where each is expected, checks
// every call against the scalar-function table and its arity, admits
// reductions only in Aggregate mode and never nested, compiles every
// STR_CONTAINS pattern, decodes every literal and lists the names read.
// Pure; the first violation is the answer.
std::expected<BoundExpression, ExpressionPolicyViolation> bind_expression(
    std::string_view text, BindingMode mode, std::string_view spec_path);

}  // namespace quelt
