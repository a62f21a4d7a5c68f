// The compile state an expression node keeps, in a header of its own for the
// plans that hold it without the tree's node forms.
#pragma once

#include <memory>
#include <variant>

#include "core/expression/expression_error.h"

namespace quelt {

struct BoundExpression;

// How compiling an expression text ended: the bound expression (shared and
// immutable, so that plans and caches can hold it beside the tree), or the
// compiler's violation. The special members and the comparison are defined
// out of line, so that a translation unit that copies expression nodes does
// not instantiate them.
struct ExpressionCompileState
    : std::variant<std::shared_ptr<const BoundExpression>, ExpressionPolicyViolation> {
  using variant::variant;
  using variant::operator=;
  ExpressionCompileState();
  ExpressionCompileState(const ExpressionCompileState&);
  ExpressionCompileState(ExpressionCompileState&&) noexcept;
  ExpressionCompileState& operator=(const ExpressionCompileState&);
  ExpressionCompileState& operator=(ExpressionCompileState&&) noexcept;
  ~ExpressionCompileState();
  friend bool operator==(const ExpressionCompileState&, const ExpressionCompileState&);
};

}  // namespace quelt
