// The parser of expression texts.
#pragma once

#include <expected>
#include <string_view>

#include "core/expression/expression_error.h"
#include "core/expression/expression_tree.h"

namespace quelt {

// Lexes and parses one expression text into its node arena. Pure: the first
// failure ends the call and nothing of the partial tree survives. Nesting
// deeper than 128 levels is the Limit form (resource NestingDepth, limit 128).
std::expected<ExpressionTree, ExpressionPolicyViolation> parse_expression(std::string_view text);

}  // namespace quelt
