/*
 * Decodes the literal slots of a call into owned values paired with their spec path, and turns a
 * slot that does not decode into a LiteralFailure carrying that same path.
 */
#include "core/calls/literal_argument.h"

#include "core/ast/literal_decoding.h"
#include "core/result.h"

namespace quelt {

std::expected<LiteralArgument, LiteralFailure> literal_call_argument(const LiteralSlot& literal,
                                                                     std::string_view path) {
  std::optional<OwnedCell> value = decode_literal_value(literal);
  if (!value) return std::unexpected(LiteralFailure{literal, std::string(path)});
  return LiteralArgument{*std::move(value), std::string(path)};
}

std::expected<std::optional<LiteralArgument>, LiteralFailure> optional_literal_argument(
    const AstTree& tree, const LiteralSlot& literal) {
  // Absence is tested before decoding, so an omitted option yields an empty success and not a
  // failure.
  if (!literal.present()) return std::optional<LiteralArgument>();
  QUELT_ASSIGN_OR_RETURN(
      LiteralArgument argument,
      literal_call_argument(literal, render_spec_path(tree.paths, literal.path)));
  return std::optional<LiteralArgument>(std::move(argument));
}

}  // namespace quelt
