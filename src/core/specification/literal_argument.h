// Literal arguments of built-in calls (substitute values such as `missing`,
// `unmapped`, `invalid` and `no_match`) decoded into typed values.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/ast/ast_node.h"
#include "core/value/owned_cell.h"

namespace quelt {

// A literal that does not decode, with the rendered path of its slot.
struct LiteralFailure {
  LiteralSlot literal;
  std::string path;
  friend bool operator==(const LiteralFailure&, const LiteralFailure&) = default;
};

struct LiteralArgument {
  OwnedCell value;
  std::string path;
};

// The typed value of a literal slot, or nothing when it does not decode:
// integer texts outside 64 bits, dates and date-times that are not ISO
// texts, and the shapes that are no scalar. A non-finite float is missing.
std::optional<OwnedCell> decode_literal_slot(const LiteralSlot& literal);

std::expected<LiteralArgument, LiteralFailure> literal_call_argument(const LiteralSlot& literal,
                                                                     std::string_view path);
// Nothing for an absent slot; otherwise the value at the slot's own path.
std::expected<std::optional<LiteralArgument>, LiteralFailure> optional_literal_argument(
    const AstTree& tree, const LiteralSlot& literal);

}  // namespace quelt
