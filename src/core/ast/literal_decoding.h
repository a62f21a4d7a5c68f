// Decoding the literal slots of the specification tree into typed constants.
// A literal that does not decode becomes a specification error at its spec
// path: an integer-overflow error for an integer literal, an unsupported
// "literal" for every other kind.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/ast/ast_tree.h"
#include "core/ast/literal_slot.h"
#include "core/ast/spec_error.h"
#include "core/value/owned_cell.h"

namespace quelt {

// The typed constant of a literal: missing for null and for a non-finite
// float; none when the literal does not decode (an integer text that is no
// signed 64-bit integer, a date or date-time text the ISO readers refuse, a
// literal of kind Other, or an absent slot).
std::optional<OwnedCell> decode_literal_value(const LiteralSlot& literal);

// The error of a literal that does not decode, at `path`.
SpecError literal_required_error(const LiteralSlot& literal, std::string_view path);

// Nothing for an absent slot; otherwise the decoded constant, or the error
// at the slot's rendered spec path.
std::expected<std::optional<OwnedCell>, SpecError> decode_node_literal(const AstTree& tree,
                                                                       const LiteralSlot& slot);

struct LocatedConstant {
  std::string path;
  OwnedCell value;
  friend bool operator==(const LocatedConstant&, const LocatedConstant&) = default;
};

// As decode_node_literal, with the slot's rendered path beside the constant.
std::expected<std::optional<LocatedConstant>, SpecError> optional_node_literal(
    const AstTree& tree, const LiteralSlot& slot);

// The decoded constant, or the error at `path`.
std::expected<OwnedCell, SpecError> decode_literal_at(const LiteralSlot& literal,
                                                      std::string_view path);

}  // namespace quelt
