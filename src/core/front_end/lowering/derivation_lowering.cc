/*
 * Turns one derivation of the document into nodes of the specification tree and returns the id of
 * the node that stands for it. Scalars become literals, text is compiled as an expression, and a
 * mapping with a single key is dispatched by that key to one of three lowerings. The lowering of
 * call operations is driven by an argument table. The context is passed through every step and
 * gives access to the document and the tree being built. A shape or operation that cannot be
 * lowered becomes a placeholder, so the caller receives a node id either way.
 */
#include "core/front_end/lowering/derivation_lowering.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "core/document/document.h"
#include "core/expression/bound_expression.h"
#include "core/expression/expression_tree.h"
#include "core/front_end/expressions/expression_references.h"
#include "core/front_end/lowering/expression_lowering.h"
#include "core/front_end/lowering/field_readers.h"
#include "core/front_end/lowering/lowering_context.h"
#include "core/front_end/lowering/operation_options.h"
#include "core/text/text_template.h"

namespace quelt {

namespace {

// How an argument of a call-node operation is written.
enum class ArgumentField : std::uint8_t { Single, List, Source, Template };

// One row of the argument table: the key to look up, the role stored beside the lowered node, the
// way the value is read, and whether its absence stops the lowering.
struct CallArgument {
  std::string_view key;
  ArgumentRole role;
  ArgumentField field;
  bool required;
};

// The argument table of the call-node operations, in table order.
std::vector<CallArgument> call_arguments(CallOperation operation) {
  using Op = CallOperation;
  using R = ArgumentRole;
  using F = ArgumentField;
  // The order of the rows becomes the order of the call's arguments, so moving a row changes the
  // node that is built.
  switch (operation) {
    case Op::Greatest:
    case Op::Least:
      return {{"sources", R::Sources, F::List, true}};
    case Op::Mapping:
    case Op::Cut:
      return {{"source", R::Source, F::Source, true}};
    case Op::StrTemplate:
      return {{"template", R::Template, F::Template, true}};
    case Op::Diff:
      return {{"start", R::Start, F::Single, true}, {"end", R::End, F::Single, true}};
    case Op::Impute:
      return {{"source", R::Source, F::Single, true},
              {"not_before", R::NotBefore, F::Single, false},
              {"not_after", R::NotAfter, F::Single, false},
              {"fallback", R::Fallback, F::Single, false}};
    case Op::StudyDay:
      return {{"source", R::Source, F::Single, true},
              {"reference", R::Reference, F::Single, true}};
    case Op::Dtc:
      return {{"year", R::Year, F::Single, true},       {"month", R::Month, F::Single, false},
              {"day", R::Day, F::Single, false},        {"hour", R::Hour, F::Single, false},
              {"minute", R::Minute, F::Single, false},  {"second", R::Second, F::Single, false}};
    case Op::Shift:
      return {{"source", R::Source, F::Single, true},
              {"days", R::Days, F::Single, false},
              {"amount", R::Amount, F::Single, false}};
    // An operation not named above takes one required "source"; a new operation with other
    // arguments needs a case of its own.
    default:
      return {{"source", R::Source, F::Single, true}};
  }
}

LocatedScalar literal_at(const LoweringContext& context, std::uint64_t node,
                         const LocatedPath& location) {
  return scalar_of_node(context, node, location);
}

// The location is recorded twice, in the literal slot and on the node that holds it, and this
// keeps the two the same.
AstNodeId push_literal(LoweringContext& context, LiteralSlot literal, const LocatedPath& location) {
  literal.path = location.path;
  literal.position = location.position;
  return push_specification_node(context, ast::LiteralNode{std::move(literal)}, location);
}

// A literal read from an expression's root node, or none when the root is
// no literal (or a float that does not read as a finite number).
std::optional<LiteralSlot> expression_literal(const BoundExpression& bound) {
  const ExpressionNode& root = bound.tree.node(bound.tree.root);
  LiteralSlot literal;
  switch (root.kind()) {
    case ExpressionNodeKind::Number: {
      const NumberNode& number = root.as<NumberNode>();
      // An integer keeps its written text and is not converted, so no numeric range applies to it
      // here. Only a float is parsed.
      if (!number.is_float) {
        literal.kind = LiteralKind::Integer;
        literal.text = number.text;
        return literal;
      }
      double value = 0.0;
      const char* begin = number.text.data();
      const char* end = begin + number.text.size();
      // from_chars does not accept a leading plus, so "+1.5" is parsed from the "1" onwards.
      if (begin != end && *begin == '+') ++begin;
      const auto [stop, error] = std::from_chars(begin, end, value);
      // Each condition stops something different: 1e999 sets the error, trailing characters leave
      // stop short of end, and from_chars reads "inf" and "nan" without an error.
      if (error != std::errc{} || stop != end || !std::isfinite(value)) return std::nullopt;
      literal.kind = LiteralKind::Float;
      literal.number = value;
      return literal;
    }
    case ExpressionNodeKind::String:
      literal.kind = LiteralKind::Text;
      literal.text = root.as<StringNode>().value;
      return literal;
    case ExpressionNodeKind::Temporal: {
      const TemporalNode& temporal = root.as<TemporalNode>();
      literal.kind = temporal.is_datetime ? LiteralKind::DateTime : LiteralKind::Date;
      literal.text = temporal.text;
      return literal;
    }
    case ExpressionNodeKind::Null:
      literal.kind = LiteralKind::Null;
      return literal;
    default:
      return std::nullopt;
  }
}

// Tries the simplest reading first: a lone literal, then a lone name, then any other expression.
// The node must hold text, because the result of the text lookup is dereferenced without a test.
AstNodeId lower_text_derivation(LoweringContext& context, std::uint64_t node,
                                const LocatedPath& location, bool match_value) {
  const std::string_view text = *document_node_text(context, node);
  ExpressionCompileResult compiled =
      compile_expression_text(context, text, ExpressionContext::Value, location);
  // A failed compilation is handed on as well, so lower_expression_node receives the failure and
  // still supplies the node id to return.
  if (!compiled) {
    return lower_expression_node(context, ExpressionContext::Value, node, location,
                                 std::move(compiled));
  }
  if (std::optional<LiteralSlot> literal = expression_literal(*compiled)) {
    return push_literal(context, *std::move(literal), location);
  }
  const ExpressionTree& tree = compiled->tree;
  if (tree.node(tree.root).kind() == ExpressionNodeKind::Identifier) {
    std::string name(node_source_text(tree, tree.root));
    // A bare name read from a source gets its own "source" segment, which
    // the document does not write: it names the read, not a key.
    const LocatedPath at =
        match_value ? location
                    : LocatedPath{push_synthetic_spec_path_segment(
                                      context.tree.paths, location.path, TextKey{"source"}),
                                  location.position};
    return push_specification_node(context, ast::NameNode{std::move(name)}, at);
  }
  return lower_expression_node(context, ExpressionContext::Value, node, location,
                               std::move(compiled));
}

// Answers none when the kind is no call operation, its options do not lower, or a required
// argument is missing; lower_derivation then puts a placeholder in its place.
std::optional<AstNodeId> lower_call_operation(LoweringContext& context, DerivationKind kind,
                                              std::uint64_t value, const LocatedPath& location) {
  const std::optional<CallOperation> operation =
      call_operation_from_keyword(derivation_kind_name(kind));
  if (!operation) return std::nullopt;
  const OptionReader reader{context, value, location, kind};
  std::optional<CallOptions> options = lower_operation_options(*operation, reader);
  if (!options) return std::nullopt;
  const std::vector<CallArgument> arguments = call_arguments(*operation);
  // Required arguments are looked for before the call's node is reserved, so a missing one does
  // not leave a half-built call and its operands in the tree.
  for (const CallArgument& argument : arguments) {
    if (argument.required && !node_has_field(context, kind, value, argument.key)) {
      return std::nullopt;
    }
  }

  // The call takes its id before its operands are pushed. The finished node replaces the
  // placeholder under that same id at the end, so the id returned stays valid.
  const AstNodeId reserved = push_placeholder_node(context, "", location);
  ast::CallNode call;
  call.operation = *operation;
  for (const CallArgument& argument : arguments) {
    const std::optional<std::uint64_t> written = node_has_field(context, kind, value, argument.key);
    if (!written) continue;
    // Absent optional arguments are skipped, so a position does not identify an argument, but the
    // tag does: an impute with only a source and a fallback has two arguments, the second tagged
    // Fallback.
    const auto tag = static_cast<std::uint8_t>(argument.role);
    if (argument.field == ArgumentField::Template) {
      const DocumentNode& mapping = read_document_node(context, value);
      // The template may be the operation's value itself or the only entry of its mapping. In both
      // cases its names are placed at the operation; beside other keys they are placed at the
      // template's own field.
      const bool in_place = *written == value || (mapping.kind() == DocumentNodeKind::Mapping &&
                                                  mapping.entries().size() == 1);
      const LocatedPath at =
          in_place ? location : push_field_location(context, location, argument.key, *written);
      const std::string_view text = document_node_text(context, *written).value_or("");
      const TextTemplate parsed =
          parse_text_template(text, render_spec_path(context.tree.paths, location.path),
                              std::nullopt);
      // A template that does not parse contributes no arguments, yet the call node is still built.
      if (!parsed.is_valid()) continue;
      for (const std::string& name : parsed.variables()) {
        call.arguments.push_back(
            TaggedNodeId{push_specification_node(context, ast::NameNode{name}, at), tag});
      }
      continue;
    }
    const LocatedPath at = push_field_location(context, location, argument.key, *written);
    if (argument.field == ArgumentField::List) {
      // The items share one tag: three variables under "sources" become three arguments with the
      // Sources role, in the order lower_variable_list returns them.
      for (const AstNodeId item : lower_variable_list(context, *written, at)) {
        call.arguments.push_back(TaggedNodeId{item, tag});
      }
    } else if (argument.field == ArgumentField::Source) {
      const std::optional<AstNodeId> source = lower_source_reference(context, *written, at);
      // A source that yields no node is replaced by a placeholder, so the call still has an
      // argument in the Source role.
      call.arguments.push_back(
          TaggedNodeId{source ? *source : push_placeholder_node(context, "source", at), tag});
    } else {
      // A number written directly, such as 7 for days, becomes a literal here. Text and every
      // other shape go through lower_variable_field.
      const DocumentNodeKind shape = read_document_node(context, *written).kind();
      const AstNodeId operand =
          shape == DocumentNodeKind::Integer || shape == DocumentNodeKind::Float
              ? push_literal(context, literal_at(context, *written, at), at)
              : lower_variable_field(context, *written, at);
      call.arguments.push_back(TaggedNodeId{operand, tag});
    }
  }
  // Has to run while options still holds its value, because the next statement moves it into the
  // call.
  lower_operation_outcomes(*operation, reader, *options);
  call.options = *std::move(options);
  replace_ast_node(context.tree, reserved, std::move(call));
  return reserved;
}

bool is_own_shape_operation(DerivationKind kind) {
  switch (kind) {
    case DerivationKind::Source:
    case DerivationKind::FirstAvailable:
    case DerivationKind::Case:
    case DerivationKind::Flag:
    case DerivationKind::Aggregate:
    case DerivationKind::Odm:
    case DerivationKind::Function:
      return true;
    // With no default in this switch, a compiler that warns about unhandled enum values can point
    // out a kind that is in neither group.
    QUELT_LOWERING_NOT_OWN_FORM_CASES
      return false;
  }
  return false;
}

bool is_window_operation(DerivationKind kind) {
  // A range test on the order of the enum: the window kinds must stay together between these two,
  // and a kind inserted among them is treated as a window operation.
  return kind >= DerivationKind::RowNumber && kind <= DerivationKind::BaselineFlag;
}

}  // namespace

AstNodeId lower_derivation(LoweringContext& context, std::uint64_t node,
                           const LocatedPath& location, bool match_value) {
  const DocumentNode& found = read_document_node(context, node);
  const LocatedPath at{location.path, position_or(context, node, location.position)};
  switch (found.kind()) {
    case DocumentNodeKind::Null:
    case DocumentNodeKind::Bool:
    case DocumentNodeKind::Integer:
    case DocumentNodeKind::Float:
      return push_literal(context, literal_at(context, node, at), at);
    case DocumentNodeKind::Text:
      return lower_text_derivation(context, node, at, match_value);
    case DocumentNodeKind::Sequence:
      return push_placeholder_node(context, "", location);
    case DocumentNodeKind::Mapping:
      break;
  }
  const auto entries = found.entries();
  // Only a mapping with exactly one entry and a text key names an operation. An empty mapping or
  // one with two keys gets an unnamed placeholder, and the size test also guards the access to
  // entries[0].
  const std::optional<std::string_view> key =
      entries.size() == 1 ? document_node_text(context, entries[0].key) : std::nullopt;
  if (!key) return push_placeholder_node(context, "", location);
  const LocatedPath operation = push_text_location(context, location, std::string(*key), node);
  const DerivationKind kind = derivation_kind_from_name(*key);
  const std::uint64_t value = entries[0].value;
  std::optional<AstNodeId> lowered;
  if (is_own_shape_operation(kind)) {
    lowered = lower_operation(context, kind, value, operation);
  } else if (is_window_operation(kind)) {
    lowered = lower_window_operation(context, kind, value, operation);
  } else if (kind != DerivationKind::None) {
    lowered = lower_call_operation(context, kind, value, operation);
  }
  if (lowered) return *lowered;
  // Reached for an unknown key and for an operation whose lowering answered none. Unlike the
  // placeholders above, this one keeps the key's text and the location extended by that key.
  return push_placeholder_node(context, std::string(*key), operation);
}

}  // namespace quelt
