// Literal arguments of built-in calls (substitute values such as `missing`,
// `unmapped`, `invalid` and `no_match`) decoded into typed values.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/ast/ast_tree.h"
#include "core/ast/literal_slot.h"
#include "core/ast/subtree_check.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct LiteralArgument {
  OwnedCell value;
  std::string path;
};

std::expected<LiteralArgument, LiteralFailure> literal_call_argument(const LiteralSlot& literal,
                                                                     std::string_view path);
// Nothing for an absent slot; otherwise the value at the slot's own path.
std::expected<std::optional<LiteralArgument>, LiteralFailure> optional_literal_argument(
    const AstTree& tree, const LiteralSlot& literal);

}  // namespace quelt
