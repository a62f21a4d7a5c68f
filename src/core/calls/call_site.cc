/*
 * Shared first steps of the call checks: find the call node, read its source name and path, then
 * record the source as an operand read. An operand check later looks up kinds by name through the
 * same helpers.
 */
#include "core/calls/call_site.h"

#include "core/ast/ast_access.h"
#include "core/calls/operand_kind.h"
#include "core/result.h"

namespace quelt {

const ast::CallNode* call_node_of(const AstTree& tree, AstNodeId id,
                                  std::initializer_list<CallOperation> operations) {
  const auto* call = ast_node(tree, id).get_if<ast::CallNode>();
  if (call == nullptr) return nullptr;
  for (CallOperation operation : operations) {
    if (call->operation == operation) return call;
  }
  return nullptr;
}

// The result keeps a pointer to the call node, so the tree must outlive it.
std::optional<CallSite> read_call_site(const AstTree& tree, AstNodeId id,
                                       std::initializer_list<CallOperation> operations,
                                       bool filtered_source) {
  const ast::CallNode* call = call_node_of(tree, id, operations);
  if (call == nullptr) return std::nullopt;
  const std::optional<AstNodeId> source = first_tagged_node(call->arguments, kSourceRole);
  if (!source) return std::nullopt;
  // Without the filtered flag only a plain name passes, so a source with a filter makes the whole
  // call unreadable here.
  std::optional<std::string_view> name =
      filtered_source ? node_source_name(tree, *source) : node_name_text(tree, *source);
  if (!name) return std::nullopt;
  return CallSite{call, *name, render_node_spec_path(tree, id)};
}

OperandRead source_read(const CallSite& site) {
  return OperandRead{site.path + ".source", 0, std::string(site.source)};
}

// Three outcomes: a literal that cannot be decoded returns its failure, an absent slot gives an
// empty optional, and a present one gives its value.
std::expected<std::optional<OwnedCell>, LiteralFailure> decode_optional_slot(
    const AstTree& tree, const LiteralSlot& slot) {
  QUELT_ASSIGN_OR_RETURN(std::optional<LiteralArgument> argument,
                         optional_literal_argument(tree, slot));
  if (!argument) return std::optional<OwnedCell>();
  return std::optional<OwnedCell>(std::move(argument->value));
}

ResolvedCall resolved_with_source_read(ResolvedCallForm form, const CallSite& site) {
  ResolvedCall resolved{std::move(form), {}};
  resolved.reads.push_back(source_read(site));
  return resolved;
}

std::optional<OperandKind> checked_operand_kind(const CallOperandKinds& kinds,
                                                std::string_view name, bool qualified_only) {
  // With qualified_only set, "AGE" is skipped while "DM.AGE" is looked up.
  if (qualified_only && name.find('.') == std::string_view::npos) return std::nullopt;
  const OperandKind kind = kinds.operand_kind(name);
  if (kind == OperandKind::Unknown) return std::nullopt;
  return kind;
}

}  // namespace quelt
