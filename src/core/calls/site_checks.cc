/*
 * Reads nodes and declarations of a specification and reports what they hold as a name, a labelled
 * entry, a limit error or an odm reference. The classifier finds the name a key source reads, and
 * the key check then compares that name's prefix with the declared intermediates. Both append to
 * the caller's entry list and clear nothing from it, so entries gathered before an error stay
 * there.
 */
#include "core/calls/site_checks.h"

#include "core/ast/ast_access.h"
#include "core/ast/literal_decoding.h"
#include "core/ast/subtree_check.h"
#include "core/ast/specification.h"
#include "core/calls/builtin_call_check.h"
#include "core/result.h"

namespace quelt {

namespace {

std::expected<std::optional<std::string_view>, SpecError> nothing_read() {
  return std::optional<std::string_view>();
}

}  // namespace

// A case that returns settles the node by itself; a case that breaks goes on to the general
// expression checks after the switch. Constructs such as case or flag add one entry at the node's
// path and read no name.
std::expected<std::optional<std::string_view>, SpecError> classify_intermediate_key_source(
    const SubtreeCheckContext& context, const AstTree& tree, SpecPathId own_key_path, AstNodeId id,
    bool reference, std::vector<LabelledEntry>& entries) {
  const AstNode& node = ast_node(tree, id);
  const std::string path = render_node_spec_path(tree, id);
  auto construct = [&](std::string_view label) {
    push_labelled_entry(entries, label, path);
    return nothing_read();
  };
  switch (node.kind()) {
    case AstFormKind::Literal: {
      const LiteralSlot& literal = node.get_if<ast::LiteralNode>()->literal;
      // Decoded only to see whether it can be; the value is dropped, and a literal that fails ends
      // the check with an error at this node's path.
      if (!decode_literal_value(literal))
        return std::unexpected(literal_required_error(literal, path));
      return nothing_read();
    }
    case AstFormKind::Name:
      if (node.place.path == own_key_path) return nothing_read();
      return std::optional<std::string_view>(node.get_if<ast::NameNode>()->text);
    case AstFormKind::Source: {
      const auto* source = node.get_if<ast::SourceNode>();
      for (const std::string& option : source->options) {
        push_labelled_entry(entries, "intermediate_key_source", path + "." + option);
      }
      return node_name_text(tree, source->value);
    }
    case AstFormKind::Case:
      return construct("case");
    case AstFormKind::Flag:
      return construct("flag");
    case AstFormKind::FirstAvailable:
      return construct("first_available");
    case AstFormKind::Aggregate:
      return construct("aggregate");
    case AstFormKind::Odm:
      return construct("odm");
    case AstFormKind::Function:
      return construct("function");
    case AstFormKind::Unlowered:
      return construct(node.get_if<ast::UnloweredNode>()->keyword);
    case AstFormKind::Call: {
      const auto* call = node.get_if<ast::CallNode>();
      // Padding is the one built-in call whose name is read here: its own check must pass first,
      // then the first argument tagged 1 supplies the name.
      if (call->operation != CallOperation::StrPad) break;
      if (std::optional<CallCheckFailure> failure = builtin_call_failure(tree, id)) {
        return std::unexpected(expression_error_to_spec_error(*std::move(failure)));
      }
      return first_tagged_name_text(tree, call->arguments, 1);
    }
    case AstFormKind::Expression:
    case AstFormKind::RowFunction:
      break;
  }

  // Expressions, row functions and the other built-in calls.
  QUELT_RETURN_IF_ERROR(collect_expression_references(tree, id, reference, false, false));
  // Runs only once the references are collected without error, so when both steps would fail, the
  // error of the collection is the one returned.
  QUELT_RETURN_IF_ERROR(check_expression_subtree(context, tree, id, 0));
  if (const auto* call = node.get_if<ast::CallNode>();
      call != nullptr && call->operation == CallOperation::Impute) {
    for (const TaggedNodeId& argument : call->arguments) {
      // Tags 5, 6 and 7 pass, 4 and 8 do not. An argument whose path segment is a field f gives
      // label f at the call's path plus ".f"; a segment of another kind adds nothing.
      if (argument.tag < 5 || argument.tag > 7) continue;
      const SpecPathKey& key =
          spec_path_segment_key(tree.paths, ast_node(tree, argument.id).place.path);
      if (const auto* field = std::get_if<FieldKey>(&key)) {
        push_labelled_entry(entries, field->name, path + "." + std::string(field->name));
      }
    }
  }
  return nothing_read();
}

std::expected<void, SpecError> check_intermediate_key_expression(
    const SubtreeCheckContext& context, const Specification& specification, SpecPathId own_key_path,
    AstNodeId id, std::string_view path, bool reference, std::vector<LabelledEntry>& entries) {
  QUELT_ASSIGN_OR_RETURN(const std::optional<std::string_view> name,
                         classify_intermediate_key_source(context, specification.tree, own_key_path,
                                                          id, reference, entries));
  if (!name) return {};
  // For the name a.b.c the prefix is a; a name without a dot cannot point into an intermediate and
  // ends the check as a success.
  const std::size_t dot = name->find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view prefix = name->substr(0, dot);
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    if (intermediate.id.text == prefix) {
      // Uses the caller's path, not one rendered from the node, and stops at the first match, so
      // one call adds this entry at most once.
      push_labelled_entry(entries, "intermediate_key_expression", std::string(path));
      break;
    }
  }
  return {};
}

std::optional<LimitError> check_intermediate_limits(const Specification& specification) {
  const std::uint64_t count = specification.intermediates.size();
  // Exactly 1024 passes and 1025 fails. The total belongs to no single declaration, so its error
  // carries no path.
  if (count > kIntermediateLimit) {
    return new_limit_error("intermediates", kIntermediateLimit, count, std::nullopt);
  }
  for (const IntermediateDeclaration& intermediate : specification.intermediates) {
    if (intermediate.key.selector != KeySelector::Terms) continue;
    const std::uint64_t terms = intermediate.key.pairs.size();
    if (terms > kIntermediateKeyLimit) {
      return new_limit_error("intermediate_keys", kIntermediateKeyLimit, terms,
                             render_spec_path(specification.tree.paths, intermediate.location.path));
    }
  }
  return std::nullopt;
}

// Tests run in the order tie-break, groups, order terms, filter, and only the first limit exceeded
// is returned. A node that is no row function has nothing to exceed.
std::optional<SpecError> check_window_limits(const AstTree& tree, AstNodeId id) {
  const auto* window = ast_node(tree, id).get_if<ast::RowFunctionNode>();
  if (window == nullptr) return std::nullopt;
  const std::string path = render_node_spec_path(tree, id);
  if (window->kind == RowFunctionKind::BaselineFlag) {
    // The tie-break list's first term does not count against the limit.
    const std::uint64_t tie_break = window->tie_break.empty() ? 0 : window->tie_break.size() - 1;
    // A list of 1025 terms counts as 1024 and passes. The empty list is counted as 0 on its own,
    // since size() - 1 would wrap round to a huge unsigned number.
    if (tie_break > kWindowOrderLimit) {
      return new_limit_error("window_order", kWindowOrderLimit, tie_break, path + ".tie_break");
    }
  }
  const std::uint64_t groups = window->group_by.size();
  if (groups > kWindowGroupLimit) {
    return new_limit_error("window_groups", kWindowGroupLimit, groups, path + ".window.group_by");
  }
  const std::uint64_t order = window->order_by.size();
  if (order > kWindowOrderLimit) {
    return new_limit_error("window_order", kWindowOrderLimit, order, path + ".window.order_by");
  }
  if (std::optional<LimitError> filter = node_limit_error(tree, window->filter)) return *filter;
  return std::nullopt;
}

std::expected<OdmReference, SpecError> resolve_odm_reference(const Specification& specification,
                                                             AstNodeId id) {
  const AstTree& tree = specification.tree;
  const auto* odm = ast_node(tree, id).get_if<ast::OdmNode>();
  if (odm == nullptr) return std::unexpected(spec_refusal());
  std::optional<std::string_view> item = node_name_text(tree, odm->item);
  if (!item) return std::unexpected(spec_refusal());
  // The first dot splits the name: in.A.B gives input in and item_oid A.B, while item keeps the
  // whole text.
  const std::size_t dot = item->find('.');
  if (dot == std::string_view::npos) return std::unexpected(spec_refusal());

  OdmReference reference;
  if (odm->filter) {
    const auto* filter = ast_node(tree, *odm->filter).get_if<ast::ExpressionNode>();
    if (filter == nullptr) return std::unexpected(spec_refusal());
    // Carried over unexamined, so a violation recorded with the filter reaches the caller inside
    // the reference instead of refusing it here.
    reference.filter = filter->compiled;
  }
  reference.input = std::string(item->substr(0, dot));
  reference.item = std::string(*item);
  reference.item_oid = std::string(item->substr(dot + 1));
  // An undeclared input is no refusal; the flag stays false and the caller has to look at it.
  for (const InputDeclaration& input : specification.inputs) {
    if (input.name.text == reference.input) {
      reference.input_declared = true;
      break;
    }
  }
  const SpecPathId place = ast_node(tree, id).place.path;
  reference.path = render_spec_path(tree.paths, place);
  reference.under_rows = spec_path_top_field_is(tree.paths, place, "rows");
  reference.events = odm->events;
  reference.forms = odm->forms;
  reference.item_groups = odm->item_groups;
  return reference;
}

}  // namespace quelt
