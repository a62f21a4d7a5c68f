/*
 * Turns document nodes that each hold one operation of a derivation into AST nodes.
 * lower_operation picks a reader by kind, and a reader answers nullopt, before it pushes anything,
 * when the node lacks the form it needs. Past that check it pushes a placeholder, lowers the
 * nested parts through calls such as lower_derivation and lower_predicate_field, then puts the
 * finished node into the reserved slot. The shared LoweringContext carries the document, the tree
 * and the tree's paths through all of this. read_mapping_dictionary stands apart: it decodes a
 * dictionary into plain values and pushes locations, but no AST node.
 */
#include "core/front_end/lowering/derivation_lowering.h"

#include <array>
#include <string>
#include <utility>

#include "core/document/document.h"
#include "core/expression/bound_expression.h"
#include "core/front_end/lowering/expression_lowering.h"
#include "core/front_end/lowering/field_readers.h"
#include "core/front_end/lowering/lowering_context.h"
#include "core/front_end/lowering/operation_options.h"

namespace quelt {

namespace {

// Needs a mapping with a "sources" field and refuses any other node. Once the field is there the
// result is a node even if it cannot be read as a list of items; the node's sources are then
// empty.
std::optional<AstNodeId> lower_first_available(LoweringContext& context, std::uint64_t value,
                                               const LocatedPath& location) {
  const std::optional<std::uint64_t> sources =
      is_mapping_node(context, value) ? present_field(context, value, "sources") : std::nullopt;
  if (!sources) return std::nullopt;
  // The nested parts push nodes of their own, so this node's slot is claimed first and filled
  // last. The id returned is the one reserved here, which is why the final step replaces the
  // placeholder instead of pushing a new node.
  const AstNodeId reserved = push_placeholder_node(context, "", location);
  const LocatedPath at = push_field_location(context, location, "sources", *sources);
  ast::FirstAvailableNode node;
  if (const auto items = document_node_items(context, *sources)) {
    for (std::size_t index = 0; index < items->size(); ++index) {
      const std::uint64_t item = (*items)[index];
      const LocatedPath item_at = push_position_location(context, at, index, item);
      const std::optional<AstNodeId> source = lower_source_reference(context, item, item_at);
      // An unreadable source still takes its place in the list. With three items of which the
      // second cannot be lowered, the node holds three ids and the second one is a placeholder, so
      // index and order keep matching the document.
      node.sources.push_back(source ? *source : push_placeholder_node(context, "source", item_at));
    }
  }
  node.default_value = decode_optional_scalar_field(context, location, value, "missing");
  replace_ast_node(context.tree, reserved, std::move(node));
  return reserved;
}

// Each item of the list becomes one entry, in written order. A value that has no items is refused,
// while an empty list gives a CaseNode without entries.
std::optional<AstNodeId> lower_case(LoweringContext& context, std::uint64_t value,
                                    const LocatedPath& location) {
  const auto items = document_node_items(context, value);
  if (!items) return std::nullopt;
  const AstNodeId reserved = push_placeholder_node(context, "", location);
  ast::CaseNode node;
  for (std::size_t index = 0; index < items->size(); ++index) {
    const std::uint64_t item = (*items)[index];
    const LocatedPath arm = push_position_location(context, location, index, item);
    CaseEntry entry;
    entry.place = arm;
    // "otherwise" is looked up first and wins: when an item has it, "when" and "then" are not
    // looked at, and the entry's condition keeps its initial state.
    if (const auto otherwise = lookup_mapping_value(context.document, item, "otherwise")) {
      const LocatedPath at = push_field_location(context, arm, "otherwise", *otherwise);
      entry.value = lower_derivation(context, *otherwise, at, false);
    } else {
      // Condition and value are read independently, so an arm without "when" still gets its value,
      // and an arm without "then" still keeps its condition.
      if (const auto when = present_field(context, item, "when")) {
        entry.condition = lower_predicate_field(
            context, *when, push_field_location(context, arm, "when", *when));
      }
      if (const auto then = lookup_mapping_value(context.document, item, "then")) {
        entry.value = lower_derivation(
            context, *then, push_field_location(context, arm, "then", *then), false);
      } else {
        // A missing "then" must not leave the entry without a node, so a placeholder at the arm's
        // own location stands for the value.
        entry.value = push_placeholder_node(context, "case", arm);
      }
    }
    node.entries.push_back(std::move(entry));
  }
  replace_ast_node(context.tree, reserved, std::move(node));
  return reserved;
}

// Accepts a mapping with "condition" or the short form, where the node itself is the condition;
// node_has_field hides the difference. In the short form the condition id equals value.
std::optional<AstNodeId> lower_flag(LoweringContext& context, std::uint64_t value,
                                    const LocatedPath& location) {
  const std::optional<std::uint64_t> condition =
      node_has_field(context, DerivationKind::Flag, value, "condition");
  // Only a condition written as text is accepted. The test runs before the slot is reserved, so a
  // refusal adds no node to the tree.
  if (!condition || !document_node_text(context, *condition)) return std::nullopt;
  const AstNodeId reserved = push_placeholder_node(context, "", location);
  ast::FlagNode node;
  node.condition = lower_predicate_field(
      context, *condition, push_field_location(context, location, "condition", *condition));
  node.true_value = decode_optional_scalar_field(context, location, value, "true_value");
  if (!node.true_value.present()) {
    // The default "Y" gets a path of its own, marked as written by no one:
    // its position is the operation's, not a node of the document.
    const LocatedPath at{push_synthetic_spec_path_segment(context.tree.paths, location.path,
                                                          FieldKey{"true_value"}),
                         location.position};
    node.true_value = text_scalar_default("Y", at);
  }
  // These two get no default here, unlike true_value, so present() on them tells whether something
  // was decoded.
  node.false_value = decode_optional_scalar_field(context, location, value, "false_value");
  node.missing = decode_optional_scalar_field(context, location, value, "missing");
  replace_ast_node(context.tree, reserved, std::move(node));
  return reserved;
}

// Builds one named field of an aggregate's "derivations". It has no failure result: an entry that
// is no mapping, or has no "derivation", still gives a field with its name, location and a
// placeholder, so the field is not lost from the node.
AggregateField lower_aggregate_field(LoweringContext& context, std::string name,
                                     std::uint64_t entry, const LocatedPath& location) {
  AggregateField field;
  field.name = std::move(name);
  field.location = location;
  const std::optional<std::uint64_t> derivation =
      is_mapping_node(context, entry) ? lookup_mapping_value(context.document, entry, "derivation")
                                      : std::nullopt;
  if (!derivation) {
    field.derivation = push_placeholder_node(context, "derivations", location);
    field.derivation_location = location;
  } else {
    field.derivation_location = push_field_location(context, location, "derivation", *derivation);
    std::uint64_t lowered = *derivation;
    // The derivation may be wrapped in a mapping with a "value" field. Then the inner node is
    // lowered, but the location stays that of "derivation", the outer node.
    if (is_mapping_node(context, *derivation)) {
      if (auto inner = lookup_mapping_value(context.document, *derivation, "value")) {
        lowered = *inner;
      }
    }
    field.derivation = lower_derivation(context, lowered, field.derivation_location, false);
    // Read from the outer node, not from the lowered one, because "unconvertible" sits beside
    // "value" in the wrapped form.
    field.unconvertible = decode_optional_scalar_field(context, field.derivation_location,
                                                       *derivation, "unconvertible");
  }
  if (is_mapping_node(context, entry)) {
    if (const auto type = lookup_mapping_value(context.document, entry, "type")) {
      if (const auto word = document_node_text(context, *type)) {
        // The index is cast straight to FieldTypeCode, so the words must stay in the order of its
        // enumerators: "float" is at index 2 and becomes code 2. An unlisted word leaves the type
        // as it was initialized.
        static constexpr std::array<std::string_view, 5> kTypes = {"str", "int", "float", "date",
                                                                   "datetime"};
        for (std::size_t index = 0; index < kTypes.size(); ++index) {
          if (kTypes[index] == *word) field.type = static_cast<FieldTypeCode>(index);
        }
      }
    }
  }
  return field;
}

// Reads the expression, which must be text, and the optional clauses around it. Clauses are
// lowered before the expression, and the choice of a default key comes last because it depends on
// both the written derivations and the compiled expression.
std::optional<AstNodeId> lower_aggregate(LoweringContext& context, std::uint64_t value,
                                         const LocatedPath& location) {
  const bool mapping = is_mapping_node(context, value);
  if (mapping && read_document_node(context, value).entries().empty()) return std::nullopt;
  const std::optional<std::uint64_t> expression =
      node_has_field(context, DerivationKind::Aggregate, value, "expr");
  if (!expression || !document_node_text(context, *expression)) return std::nullopt;
  // True for the short form and for a mapping that holds nothing but "expr". The expression then
  // uses the operation's location; with a second field, such as "key", it gets a path segment of
  // its own.
  const bool in_place = !mapping || read_document_node(context, value).entries().size() == 1;

  const AstNodeId reserved = push_placeholder_node(context, "", location);
  ast::AggregateNode node;
  // Remembers that a key was written, whatever it lowered to, so that the default chosen near the
  // end does not overwrite its selector.
  bool key_written = false;
  if (const auto key = present_field(context, value, "key")) {
    key_written = true;
    const MatchKey lowered =
        lower_match_key(context, *key, push_field_location(context, location, "key", *key));
    node.key_selector = lowered.selector;
    node.key_location = lowered.location;
    for (const LocatedText& column : lowered.columns) node.key_names.push_back(column.text);
    // Names and nodes of the pairs go to two parallel vectors. They must be pushed together, since
    // the same index in both belongs to one pair.
    for (const MatchPair& pair : lowered.pairs) {
      node.key_term_names.push_back(pair.name.text);
      node.key_terms.push_back(pair.node);
    }
  }
  if (const auto between = present_field(context, value, "between")) {
    node.between = lower_between_field(
        context, *between, push_field_location(context, location, "between", *between));
  }
  if (const auto filter = present_field(context, value, "filter")) {
    node.filter = lower_predicate_field(
        context, *filter, push_field_location(context, location, "filter", *filter));
  }
  if (const auto group_by = present_field(context, value, "group_by")) {
    node.group = lower_variable_list(
        context, *group_by, push_field_location(context, location, "group_by", *group_by));
  }
  // Kept beyond this block: a written "derivations" affects the default key further down even if
  // it is no mapping and yields no fields.
  const std::optional<std::uint64_t> derivations = present_field(context, value, "derivations");
  if (derivations) {
    const LocatedPath at = push_field_location(context, location, "derivations", *derivations);
    const DocumentNode& entries = read_document_node(context, *derivations);
    if (entries.kind() == DocumentNodeKind::Mapping) {
      for (const MappingEntry& entry : entries.entries()) {
        const auto name = document_node_text(context, entry.key);
        // An entry whose key is not text has no name to store and is skipped; the remaining ones
        // keep their written order.
        if (!name) continue;
        const LocatedPath entry_at =
            push_text_location(context, at, std::string(*name), entry.value);
        node.fields.push_back(
            lower_aggregate_field(context, std::string(*name), entry.value, entry_at));
      }
    }
  }
  node.order = decode_order_by_field(context, value, location);
  node.separator = decode_optional_text_field(context, location, value, "separator");
  if (const auto distinct = present_field(context, value, "distinct")) {
    const DocumentNode& written = read_document_node(context, *distinct);
    // Gives 1 only for a boolean true. A written false, or a value that is no boolean, gives 0,
    // and an absent field leaves the initial value in place.
    node.distinct = written.kind() == DocumentNodeKind::Bool && written.bool_value() ? 1 : 0;
  }
  if (present_field(context, value, "quantile")) {
    node.quantile = decode_optional_scalar_field(context, location, value, "quantile");
  }
  const LocatedPath expression_at =
      in_place ? location : push_field_location(context, location, "expr", *expression);
  ExpressionCompileResult compiled =
      compile_expression_text(context, *document_node_text(context, *expression),
                              ExpressionContext::Aggregate, expression_at);
  // Without a key, an aggregate that reads only names of its own rows needs
  // none; one that reads qualified names, whole datasets or declares
  // derivations is keyed by the relation it reads.
  bool reads_own_rows = false;
  // This has to run before compiled is moved into lower_expression_node. A failed compile leaves
  // the flag false. An identifier such as "A.B" clears it because of the dot, while plain "B"
  // without qualifiers keeps it true.
  if (compiled) {
    reads_own_rows = compiled->qualifiers.empty();
    for (const std::string& name : compiled->identifiers) {
      if (name.find('.') != std::string::npos) reads_own_rows = false;
    }
  }
  node.value = lower_expression_node(context, ExpressionContext::Aggregate, *expression,
                                     expression_at, std::move(compiled));
  // NoList needs both conditions: no "derivations" field and an expression that reads its own
  // rows. Every other aggregate without a written key gets None.
  if (!key_written) {
    node.key_selector = !derivations && reads_own_rows ? KeySelector::NoList : KeySelector::None;
  }
  // Names the fields whose written presence is recorded in declared_keys, apart from the values
  // decoded for them above.
  static constexpr std::array<std::string_view, 5> kDeclared = {
      "derivations", "order_by", "separator", "distinct", "quantile"};
  for (const std::string_view key : collect_declared_keys(context, value, kDeclared)) {
    node.declared_keys.emplace_back(key);
  }
  replace_ast_node(context.tree, reserved, std::move(node));
  return reserved;
}

// Keeps an absent field apart from a present one: absent gives nullopt, while a present field
// gives a list, even when decoding finds no text in it. Locations of the texts are dropped.
std::optional<std::vector<std::string>> optional_text_list(LoweringContext& context,
                                                           std::uint64_t value,
                                                           const LocatedPath& location,
                                                           std::string_view field) {
  if (!present_field(context, value, field)) return std::nullopt;
  std::vector<std::string> texts;
  for (LocatedText& text : decode_text_list_field(context, location, value, field)) {
    texts.push_back(std::move(text.text));
  }
  return texts;
}

// Accepts a mapping with "item" or a bare item, which must be text. As with an aggregate's
// expression, an item that is the sole content uses the operation's own location.
std::optional<AstNodeId> lower_odm(LoweringContext& context, std::uint64_t value,
                                   const LocatedPath& location) {
  const std::optional<std::uint64_t> item =
      node_has_field(context, DerivationKind::Odm, value, "item");
  if (!item || !document_node_text(context, *item)) return std::nullopt;
  const AstNodeId reserved = push_placeholder_node(context, "", location);
  const bool in_place =
      !is_mapping_node(context, value) || read_document_node(context, value).entries().size() == 1;
  const LocatedPath item_at =
      in_place ? location : push_field_location(context, location, "item", *item);
  ast::OdmNode node;
  node.item = lower_variable_field(context, *item, item_at);
  node.events = optional_text_list(context, value, location, "event");
  node.forms = optional_text_list(context, value, location, "form");
  node.item_groups = optional_text_list(context, value, location, "item_group");
  if (const auto filter = present_field(context, value, "filter")) {
    node.filter = lower_predicate_field(
        context, *filter, push_field_location(context, location, "filter", *filter));
  }
  replace_ast_node(context.tree, reserved, std::move(node));
  return reserved;
}

// Gives a node for every kind of argument. Text is lowered as a derivation, so it may refer to
// something, while other scalars become literals as written.
AstNodeId lower_function_argument(LoweringContext& context, std::uint64_t value,
                                  const LocatedPath& location) {
  switch (read_document_node(context, value).kind()) {
    case DocumentNodeKind::Text:
      return lower_derivation(context, value, location, true);
    case DocumentNodeKind::Sequence:
    case DocumentNodeKind::Mapping: {
      // A list or mapping is no scalar, so the literal records only its kind and where it stood;
      // its content is not carried over.
      LiteralSlot other;
      other.kind = LiteralKind::Other;
      other.path = location.path;
      other.position = location.position;
      return push_specification_node(context, ast::LiteralNode{std::move(other)}, location);
    }
    default:
      return push_specification_node(
          context, ast::LiteralNode{scalar_of_node(context, value, location)}, location);
  }
}

// Needs a mapping with a textual "name"; there is no short form. The name is stored as written and
// is not checked against known functions here.
std::optional<AstNodeId> lower_function(LoweringContext& context, std::uint64_t value,
                                        const LocatedPath& location) {
  const std::optional<std::uint64_t> name =
      is_mapping_node(context, value) ? lookup_mapping_value(context.document, value, "name")
                                      : std::nullopt;
  if (!name || !document_node_text(context, *name)) return std::nullopt;
  const AstNodeId reserved = push_placeholder_node(context, "", location);
  ast::FunctionNode node;
  node.name_location = push_field_location(context, location, "name", *name);
  node.function = std::string(*document_node_text(context, *name));
  if (const auto args = present_field(context, value, "args")) {
    const LocatedPath at = push_field_location(context, location, "args", *args);
    const DocumentNode& mapping = read_document_node(context, *args);
    if (mapping.kind() == DocumentNodeKind::Mapping) {
      // Set only for a mapping, so an empty "args" mapping can be told from "args" of another
      // form: both give no arguments, but only the first sets this.
      node.args_mapping = true;
      for (const MappingEntry& entry : mapping.entries()) {
        const auto key = document_node_text(context, entry.key);
        if (!key) continue;
        const LocatedPath argument_at =
            push_text_location(context, at, std::string(*key), entry.value);
        node.arguments.push_back(FunctionArgument{
            std::string(*key), lower_function_argument(context, entry.value, argument_at),
            argument_at});
      }
    }
  }
  const auto entries = read_document_node(context, value).entries();
  // The form is exact when the mapping holds just the two expected keys. Name and args pass; name
  // alone fails on size, and so does a third field. A key that is not text compares unequal to
  // both words and clears the flag.
  node.exact_form = entries.size() == 2;
  for (const MappingEntry& entry : entries) {
    const auto key = document_node_text(context, entry.key);
    if (key != "name" && key != "args") node.exact_form = false;
  }
  replace_ast_node(context.tree, reserved, std::move(node));
  return reserved;
}

}  // namespace

// A nullopt result means that the node does not have the form its kind needs or that the kind has
// no reader here; the caller cannot tell these apart from the result.
std::optional<AstNodeId> lower_operation(LoweringContext& context, DerivationKind kind,
                                         std::uint64_t node, const LocatedPath& location) {
  switch (kind) {
    case DerivationKind::Source:
      return lower_source_reference(context, node, location);
    case DerivationKind::FirstAvailable:
      return lower_first_available(context, node, location);
    case DerivationKind::Case:
      return lower_case(context, node, location);
    case DerivationKind::Flag:
      return lower_flag(context, node, location);
    case DerivationKind::Aggregate:
      return lower_aggregate(context, node, location);
    case DerivationKind::Odm:
      return lower_odm(context, node, location);
    case DerivationKind::Function:
      return lower_function(context, node, location);
    // Expands to the case labels of the kinds that this function does not lower.
    QUELT_LOWERING_NOT_OWN_FORM_CASES
      return std::nullopt;
  }
  return std::nullopt;
}

// Text names a resource and comes back with its location; a mapping comes back as its entries. The
// given key becomes the path segment under location.
std::optional<MappingDictionary> read_mapping_dictionary(LoweringContext& context,
                                                         std::uint64_t node, std::string_view key,
                                                         const LocatedPath& location) {
  const DocumentNode& found = read_document_node(context, node);
  // The form is checked before any location is pushed, so a refused node leaves the paths alone.
  if (found.kind() != DocumentNodeKind::Text && found.kind() != DocumentNodeKind::Mapping) {
    return std::nullopt;
  }
  const LocatedPath at = push_field_location(context, location, key, node);
  if (found.kind() == DocumentNodeKind::Text) {
    return LocatedText{std::string(found.text_value()), at.path, at.position};
  }
  std::vector<MappingOptionEntry> entries;
  for (const MappingEntry& entry : found.entries()) {
    const auto text = document_node_text(context, entry.key);
    if (!text) continue;
    const LocatedPath entry_at = push_text_location(context, at, std::string(*text), entry.value);
    entries.push_back(
        MappingOptionEntry{std::string(*text), scalar_of_node(context, entry.value, entry_at)});
  }
  // An empty mapping gives an empty list, not nullopt, so it counts as a dictionary that was read.
  return entries;
}

}  // namespace quelt
