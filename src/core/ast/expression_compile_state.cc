/*
 * Gives the compile state's special members and comparison their single definition.
 */
#include "core/ast/expression_compile_state.h"

#include <type_traits>

namespace quelt {

// A throwing move in either alternative would break the noexcept promised by the defaulted moves
// below.
static_assert(std::is_nothrow_move_constructible_v<ExpressionCompileState::variant> &&
              std::is_nothrow_move_assignable_v<ExpressionCompileState::variant>);

ExpressionCompileState::ExpressionCompileState() = default;
ExpressionCompileState::ExpressionCompileState(const ExpressionCompileState&) = default;
ExpressionCompileState::ExpressionCompileState(ExpressionCompileState&&) noexcept = default;
ExpressionCompileState& ExpressionCompileState::operator=(const ExpressionCompileState&) = default;
ExpressionCompileState& ExpressionCompileState::operator=(ExpressionCompileState&&) noexcept =
    default;
ExpressionCompileState::~ExpressionCompileState() = default;
// Bound expressions compare by pointer, so two equal states share the same object; separately
// compiled ones differ even for identical text.
bool operator==(const ExpressionCompileState&, const ExpressionCompileState&) = default;

}  // namespace quelt
