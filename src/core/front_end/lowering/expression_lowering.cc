/*
 * Turns expression texts, names and order terms of the document into tree nodes and the small
 * records that refer to them. An expression takes two steps: one function binds the text and gives
 * a bound expression or a violation, the other stores either outcome in a node, so a text that
 * fails to bind still has its place in the tree. The predicate reader runs both steps, and the
 * list readers build on the reader of a single variable. Nodes are appended to the tree shared
 * through the context, so the order of the calls decides the ids.
 */
#include "core/front_end/lowering/expression_lowering.h"

#include <memory>
#include <string>
#include <utility>

#include "core/ast/specification.h"
#include "core/document/document.h"
#include "core/expression/binder.h"
#include "core/front_end/expressions/expression_references.h"
#include "core/front_end/lowering/field_readers.h"
#include "core/front_end/lowering/lowering_context.h"

namespace quelt {

ExpressionCompileResult compile_expression_text(LoweringContext& context, std::string_view text,
                                                ExpressionContext expression_context,
                                                const LocatedPath& location) {
  const std::string path = render_spec_path(context.tree.paths, location.path);
  // The cast goes by number, so ExpressionContext and BindingMode must keep equal values for equal
  // meanings; reordering one alone would bind texts in the wrong mode without a compile error.
  return bind_expression(text, static_cast<BindingMode>(expression_context), path);
}

AstNodeId lower_expression_node(LoweringContext& context, ExpressionContext expression_context,
                                std::uint64_t node, const LocatedPath& location,
                                ExpressionCompileResult result) {
  // The expression's own node is reserved first so that its id is below the
  // ids of the name nodes it refers to.
  const AstNodeId reserved = push_placeholder_node(context, "", location);
  ast::ExpressionNode expression;
  // The string is a copy, so the tree does not depend on the document's text; a node that is not
  // text leaves it empty.
  expression.text = std::string(document_node_text(context, node).value_or(""));
  expression.path = location.path;
  expression.context = expression_context;
  if (result) {
    for (const ExpressionReference& reference : list_expression_references(*result)) {
      const AstNodeId name =
          push_specification_node(context, ast::NameNode{reference.name}, location);
      // The two lists run in parallel: entry i of reference_scopes belongs to entry i of
      // references, so both must grow together.
      expression.references.push_back(AstRef{AstRole::ExpressionReference, name});
      expression.reference_scopes.push_back(static_cast<std::uint8_t>(reference.scope));
    }
    expression.names = result->identifiers;
    expression.wholesale = result->qualifiers;
    // The move comes last because the references, identifiers and qualifiers above are still read
    // from the result.
    expression.compiled = std::make_shared<const BoundExpression>(*std::move(result));
  } else {
    // The violation's byte offset counts within the decoded text, so the place is worked out while
    // both the text and the error are still here, before either is moved away.
    expression.failure_place = text_byte_position(context, node, expression.text,
                                                  violation_position(result.error()).byte);
    expression.compiled = std::move(result).error();
  }
  // Filling the reserved slot keeps its id, so the returned id stays below those of the name nodes
  // pushed meanwhile.
  replace_ast_node(context.tree, reserved, std::move(expression));
  return reserved;
}

AstNodeId lower_predicate_field(LoweringContext& context, std::uint64_t node,
                                const LocatedPath& location) {
  const std::optional<std::string_view> text = document_node_text(context, node);
  // An empty text is still a text and goes on to the binder; just the other node kinds stop here.
  if (!text) return push_placeholder_node(context, "", location);
  ExpressionCompileResult compiled =
      compile_expression_text(context, *text, ExpressionContext::Predicate, location);
  return lower_expression_node(context, ExpressionContext::Predicate, node, location,
                               std::move(compiled));
}

AstNodeId lower_variable_field(LoweringContext& context, std::uint64_t node,
                               const LocatedPath& location) {
  const std::optional<std::string_view> text = document_node_text(context, node);
  if (!text) return push_placeholder_node(context, "", location);
  return push_specification_node(context, ast::NameNode{std::string(*text)}, location);
}

std::vector<AstNodeId> lower_variable_list(LoweringContext& context, std::uint64_t node,
                                           const LocatedPath& location) {
  std::vector<AstNodeId> variables;
  const auto items = document_node_items(context, node);
  if (!items) return variables;
  for (std::size_t index = 0; index < items->size(); ++index) {
    const std::uint64_t item = (*items)[index];
    const LocatedPath at = push_position_location(context, location, index, item);
    // An item that is not text still adds a placeholder, so entry i of the result stands for item
    // i of the list.
    variables.push_back(lower_variable_field(context, item, at));
  }
  return variables;
}

std::vector<OrderTerm> lower_order_terms(LoweringContext& context, std::uint64_t node,
                                         const LocatedPath& location, bool skip_first) {
  std::vector<OrderTerm> terms;
  const auto items = document_node_items(context, node);
  if (!items) return terms;
  if (skip_first && items->size() < 2) return terms;
  // The index counts from the start of the whole list: for the items a, b, c with skip_first, the
  // terms are b at position 1 and c at position 2.
  for (std::size_t index = skip_first ? 1 : 0; index < items->size(); ++index) {
    const std::uint64_t item = (*items)[index];
    const LocatedPath at = push_position_location(context, location, index, item);
    // An item may be a bare name or a mapping with `variable`. A mapping without that field stays
    // the node to lower and, not being text, becomes a placeholder.
    std::uint64_t variable = item;
    if (const auto written = present_field(context, item, "variable")) variable = *written;
    OrderTerm term;
    term.location = at;
    term.node = lower_variable_field(context, variable, at);
    // The match is exact, so "DESC" or an unknown word gives the same false as a missing
    // direction.
    term.descending = field_is_word(context, item, "direction", "desc");
    if (field_is_word(context, item, "nulls", "last")) {
      term.nulls = NullsPlacement::Last;
    } else if (field_is_word(context, item, "nulls", "first")) {
      term.nulls = NullsPlacement::First;
    }
    terms.push_back(term);
  }
  return terms;
}

std::vector<OrderTerm> decode_order_by_field(LoweringContext& context, std::uint64_t mapping,
                                             const LocatedPath& location) {
  const std::optional<std::uint64_t> value = present_field(context, mapping, "order_by");
  if (!value) return {};
  const LocatedPath at = push_field_location(context, location, "order_by", *value);
  return lower_order_terms(context, *value, at, false);
}

// A value such as "First" matches neither word and gives the same None as a missing field, so a
// caller cannot tell the two apart from the result.
KeepPolicy decode_keep_policy(const LoweringContext& context, std::uint64_t mapping) {
  if (field_is_word(context, mapping, "keep", "first")) return KeepPolicy::First;
  if (field_is_word(context, mapping, "keep", "last")) return KeepPolicy::Last;
  return KeepPolicy::None;
}

}  // namespace quelt
