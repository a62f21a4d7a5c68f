/*
 * Resolves str_substr and str_length calls and checks that their source is text. Both entry points
 * read the call site first and answer that the call is not applicable for any other node.
 * Resolution decodes the missing literal before it builds either operation, so a bad literal fails
 * both kinds of call alike.
 */
#include "core/calls/substring_call.h"

#include "core/ast/ast_node.h"
#include "core/calls/call_site.h"
#include "core/calls/operand_kind.h"
#include "core/result.h"

namespace quelt {

namespace {

// The view borrows the string inside the optional, which must outlive it.
std::optional<std::string_view> optional_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

CallResolution resolve_substring_call(const AstTree& tree, AstNodeId id) {
  std::optional<CallSite> site =
      read_call_site(tree, id, {CallOperation::StrSubstr, CallOperation::StrLength});
  if (!site) return CallNotApplicable{};
  QUELT_ASSIGN_OR_RETURN_WITH(std::optional<OwnedCell> missing,
                              decode_optional_slot(tree, site->call->options.missing), CallFailure);

  // The length form returns here, so start, length and piece are not looked at for it.
  if (site->call->operation == CallOperation::StrLength) {
    std::optional<TextLengthOperation> operation =
        new_text_length_operation(site->source, site->path, std::move(missing));
    if (!operation) return CallNotApplicable{};
    return resolved_with_source_read(*std::move(operation), *site);
  }

  const CallOptions& options = site->call->options;
  auto operation = prepare_substring_operation(
      site->source, site->path, optional_view(options.start), optional_view(options.length),
      optional_view(options.piece), std::move(missing));
  if (operation) return resolved_with_source_read(SubstringCall{*std::move(operation)}, *site);
  // Must come before the diagnostic is asked for: this refusal makes the call not applicable,
  // while others that have a diagnostic still resolve, with the diagnostic in the operation's
  // place and the source read recorded.
  if (operation.error() == SubstringRefusal::NotCanonical) return CallNotApplicable{};
  std::optional<Diagnostic> diagnostic =
      substring_declaration_diagnostic(operation.error(), site->path);
  if (!diagnostic) return CallNotApplicable{};
  return resolved_with_source_read(SubstringCall{*std::move(diagnostic)}, *site);
}

OperandCheck check_substring_operands(const AstTree& tree, AstNodeId id,
                                      const CallOperandKinds& kinds, bool skip) {
  std::optional<CallSite> site =
      read_call_site(tree, id, {CallOperation::StrSubstr, CallOperation::StrLength});
  if (!site) return CallNotApplicable{};
  std::vector<Diagnostic> diagnostics;
  // Tested after the call site, so a node of another kind is still not applicable even when
  // skipping.
  if (skip) return diagnostics;
  const OperandKind kind = kinds.operand_kind(site->source);
  // An unknown kind passes, since nothing shows that the source is not text.
  if (kind != OperandKind::Str && kind != OperandKind::Unknown) {
    diagnostics.push_back(
        text_argument_type_diagnostic(site->source, site->path, operand_kind_word(kind)));
  }
  return diagnostics;
}

}  // namespace quelt
