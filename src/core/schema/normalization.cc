/*
 * Rebuilds a document in the shape its schema types describe, with shorthands expanded and
 * declared defaults filled in, as a flat node list and a parallel list of origins in the builder.
 * normalize_definition gathers a definition's type alternatives; normalize_node tries shorthand
 * expansion, then the first alternative the value matches, and hands over to the list, dict or
 * name case, which recurse into the children. A value that matches nothing is copied verbatim
 * rather than refused, so failures come from the depth limit or the conformity check. Each step
 * answers the index of the node it pushed.
 */
#include "core/schema/normalization.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/internal_error.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/document/document.h"
#include "core/schema/registry_operations.h"
#include "core/schema/type_shorthand.h"
#include "core/schema/validation.h"

namespace quelt {

namespace {

std::unexpected<NormalizationFailure> depth_failure() {
  return std::unexpected(NormalizationFailure{NormalizationDepthLimit{}});
}

NodeOrigin origin_of(const NormalizationContext& context, bool synthesized) {
  return NodeOrigin{context.source, context.layer, context.definition, context.node, synthesized};
}

// Node and depth change; the document, source, frame and default setting are inherited. It thus
// suits moves within one document, while a declared default needs a fresh context.
NormalizationContext at(const NormalizationContext& context, std::uint64_t node,
                        std::uint32_t depth) {
  NormalizationContext child = context;
  child.node = node;
  child.depth = depth;
  return child;
}

const DocumentNode& current(const NormalizationContext& context) {
  return context.document->node(context.node);
}

std::vector<TypeAlternative> definition_alternatives(const SchemaBundle& bundle,
                                                     std::uint32_t definition) {
  std::vector<TypeAlternative> alternatives;
  for (const TypeExpression& type : bundle.definition(definition).descriptor.types) {
    // The alternative points at the expression held by the bundle, so it stays usable only as long
    // as the bundle does.
    alternatives.push_back(TypeAlternative{&type, type.root()});
  }
  return alternatives;
}

const TypeNode& type_node_of(const TypeAlternative& alternative) {
  // An alternative is an index into its expression's nodes; the check stops a wrong pairing of the
  // two before it reads out of bounds.
  QUELT_CHECK(alternative.node < alternative.expression->nodes().size(), "admitted type node");
  return alternative.expression->nodes()[alternative.node];
}

std::string_view alternative_text(const TypeAlternative& alternative) {
  const auto text = type_node_text(*alternative.expression, alternative.node);
  QUELT_CHECK(text.has_value(), "admitted type node");
  return *text;
}

// The class an alternative names, when it is a plain class name.
const SchemaClass* alternative_class(const SchemaBundle& bundle,
                                     const TypeAlternative& alternative) {
  const auto name = type_name_node_text(*alternative.expression, type_node_of(alternative));
  return name ? find_schema_class(bundle, *name) : nullptr;
}

// Fills the declared default of a field, value first, then its key; appends
// the entry.
std::expected<void, NormalizationFailure> fill_default(NormalizationBuilder& builder,
                                                       const ClassField& field, std::uint32_t depth,
                                                       std::vector<MappingEntry>& entries) {
  QUELT_ASSIGN_OR_RETURN(const std::uint64_t value,
                         materialize_declared_default(builder, field.definition, depth));
  // The key has no node of its own in the schema document, so it borrows the origin of its value.
  // That is why the value has to be built first.
  NodeOrigin key_origin = builder.origins[value];
  const std::uint64_t key = push_key_text(builder, field.key, key_origin);
  entries.push_back(MappingEntry{key, value});
  return {};
}

// Asks each alternative at most once per node: the shorthand pairs and the
// plain alternatives share the answers.
class MatchAnswers {
 public:
  MatchAnswers(NormalizationBuilder& builder, std::span<const TypeAlternative> alternatives,
               const NormalizationContext& context)
      : builder_(builder),
        alternatives_(alternatives),
        context_(context),
        answers_(alternatives.size()) {}

  std::expected<bool, NormalizationFailure> matches(std::size_t index) {
    // An empty slot means not asked yet, so alternatives after the first match are never checked.
    // A failure is returned at once and not stored.
    if (!answers_[index]) {
      auto answer = node_matches_alternative(builder_, alternatives_[index], context_);
      if (!answer) return answer;
      answers_[index] = *answer;
    }
    return *answers_[index];
  }

 private:
  NormalizationBuilder& builder_;
  std::span<const TypeAlternative> alternatives_;
  // Held by reference, as the alternatives are, so the object must not outlive the normalize_node
  // call that made it.
  const NormalizationContext& context_;
  std::vector<std::optional<bool>> answers_;
};

// The expansion of a value written short, when some class alternative has a
// shorthand field for an alternative the value matches.
std::expected<std::optional<std::uint64_t>, NormalizationFailure> expand_shorthand(
    NormalizationBuilder& builder, std::span<const TypeAlternative> alternatives,
    MatchAnswers& answers, const NormalizationContext& context) {
  // Class alternatives are tried in declared order, and the first pair of class and matching
  // alternative wins. Given a class and a text type, where the class takes that text in a field
  // `label`, the value x becomes a mapping of label to x plus the class's defaults.
  for (const TypeAlternative& class_alternative : alternatives) {
    const SchemaClass* schema_class = alternative_class(builder.bundle, class_alternative);
    if (schema_class == nullptr) continue;
    for (std::size_t j = 0; j < alternatives.size(); ++j) {
      // The field is looked up by the alternative's text before the value is checked, so no
      // conformity check is spent on alternatives without a shorthand field.
      const ClassField* field = shorthand_field_of_class(builder.bundle, *schema_class,
                                                         alternative_text(alternatives[j]));
      if (field == nullptr) continue;
      QUELT_ASSIGN_OR_RETURN(const bool matches, answers.matches(j));
      if (!matches) continue;

      std::vector<MappingEntry> entries;
      // The origin is the short value's node, since no key was written; push_key_text marks the
      // key as synthesized.
      const std::uint64_t key = push_key_text(builder, field->key, origin_of(context, false));
      // The node stays the same and only the depth grows, which bounds a run of shorthands that
      // open into one another.
      QUELT_ASSIGN_OR_RETURN(const std::uint64_t value,
                             normalize_definition(builder, field->definition,
                                                  at(context, context.node, context.depth + 1)));
      entries.push_back(MappingEntry{key, value});
      if (!context.no_defaults) {
        for (const ClassField& other : schema_class->fields) {
          // The shorthand field already has its written value, so its own default must not be
          // added as well. The other defaults follow it in class order, so the shorthand field
          // comes first even when the class declares it later.
          if (&other == field ||
              !builder.bundle.definition(other.definition).descriptor.default_node) {
            continue;
          }
          QUELT_RETURN_IF_ERROR(fill_default(builder, other, context.depth + 1, entries));
        }
      }
      // The mapping and the value inside it can share one origin node; the synthesized flag marks
      // the mapping as the one that was made.
      return push_built_node(builder, DocumentNode::mapping(std::move(entries)),
                             origin_of(context, true));
    }
  }
  return std::nullopt;
}

NormalizationStep normalize_list(NormalizationBuilder& builder, const TypeAlternative& alternative,
                                 std::uint32_t element, const NormalizationContext& context) {
  const DocumentNode& node = current(context);
  if (node.kind() != DocumentNodeKind::Sequence) return copy_node_verbatim(builder, context);
  // The element type is another node of the same expression. It is passed as a single alternative,
  // so normalize_node skips shorthand expansion for it; an element whose type is a named
  // definition gets that definition's own alternatives further down.
  const TypeAlternative element_type{alternative.expression, element};
  std::vector<std::uint64_t> items;
  for (const std::uint64_t item : node.items()) {
    auto built = normalize_node(builder, {&element_type, 1}, at(context, item, context.depth + 1));
    if (!built) return built;
    items.push_back(*built);
  }
  return push_built_node(builder, DocumentNode::sequence(std::move(items)),
                         origin_of(context, false));
}

NormalizationStep normalize_dict(NormalizationBuilder& builder, const TypeAlternative& alternative,
                                 const TypeDictNode& dict, const NormalizationContext& context) {
  const DocumentNode& node = current(context);
  if (node.kind() != DocumentNodeKind::Mapping) return copy_node_verbatim(builder, context);
  const TypeAlternative key_type{alternative.expression, dict.key};
  const TypeAlternative value_type{alternative.expression, dict.value};
  std::vector<MappingEntry> entries;
  for (const MappingEntry& entry : node.entries()) {
    NormalizationContext key_context = at(context, entry.key, context.depth + 1);
    // Keys are normalised with defaults on even where the walk has them off. The change is made on
    // the key's own context, so the value below still gets the caller's setting.
    key_context.no_defaults = false;
    auto key = normalize_node(builder, {&key_type, 1}, key_context);
    if (!key) return key;
    auto value =
        normalize_node(builder, {&value_type, 1}, at(context, entry.value, context.depth + 1));
    if (!value) return value;
    entries.push_back(MappingEntry{*key, *value});
  }
  return push_built_node(builder, DocumentNode::mapping(std::move(entries)),
                         origin_of(context, false));
}

NormalizationStep normalize_name(NormalizationBuilder& builder, std::string_view name,
                                 const NormalizationContext& context) {
  // Classes are looked up before named types, so a name found in both is treated as a class. A
  // name found in neither is a built-in one, and its value is copied.
  if (const SchemaClass* schema_class = find_schema_class(builder.bundle, name)) {
    return normalize_class_mapping(builder, schema_class->fields, context);
  }
  const auto named = find_named_type(builder.bundle, name);
  if (!named) return copy_node_verbatim(builder, context);  // a built-in name
  // Meeting the same named type again at the same node of the same frame means the expansion made
  // no progress, as when a type names itself as an alternative. The frame is part of the entry
  // because node 5 of the input and node 5 of a default's document are different nodes.
  const ExpansionGuardEntry entry{context.frame, context.node, named->first};
  if (std::find(builder.guard.begin(), builder.guard.end(), entry) != builder.guard.end()) {
    return copy_node_verbatim(builder, context);
  }
  builder.guard.push_back(entry);
  auto built = normalize_named_type(builder, *named->second, context);
  // The result is held until here so that the entry is removed on failure too; a leftover one
  // would make a later visit to this node copy instead of expand.
  if (!builder.guard.empty()) builder.guard.pop_back();
  return built;
}

}  // namespace

NormalizationContext document_normalization_context(const Document& document, std::uint64_t node,
                                                    bool no_defaults) {
  NormalizationContext context;
  // Only a pointer is kept, so the document must outlive the context. The fields not set here keep
  // their initial values, unlike in materialize_declared_default, which also sets the source,
  // frame and depth.
  context.document = &document;
  context.node = node;
  context.no_defaults = no_defaults;
  return context;
}

std::uint64_t push_built_node(NormalizationBuilder& builder, DocumentNode node, NodeOrigin origin) {
  // This is where both lists grow together: origins[i] describes nodes[i]. Pushing to one of them
  // elsewhere would shift the origins of all later nodes.
  builder.nodes.push_back(std::move(node));
  builder.origins.push_back(origin);
  return builder.nodes.size() - 1;
}

std::uint64_t push_key_text(NormalizationBuilder& builder, std::string text, NodeOrigin origin) {
  // The origin is a copy, so setting the flag leaves the caller's origin as it was.
  origin.synthesized = true;
  return push_built_node(builder, DocumentNode::text(std::move(text)), origin);
}

NormalizationStep normalize_definition(NormalizationBuilder& builder, std::uint32_t definition,
                                       const NormalizationContext& context) {
  if (context.depth > kNormalizationDepthLimit) return depth_failure();
  // normalize_node takes only a span, so this vector has to live until the call returns.
  const std::vector<TypeAlternative> alternatives =
      definition_alternatives(builder.bundle, definition);
  return normalize_node(builder, alternatives, context);
}

NormalizationStep normalize_node(NormalizationBuilder& builder,
                                 std::span<const TypeAlternative> alternatives,
                                 const NormalizationContext& context) {
  if (context.depth > kNormalizationDepthLimit) return depth_failure();
  if (alternatives.empty()) return copy_node_verbatim(builder, context);
  MatchAnswers answers(builder, alternatives, context);
  // A shorthand needs a class and a further alternative that stands for it, so a lone alternative
  // cannot have one.
  if (alternatives.size() >= 2) {
    // Expansion comes before the plain match: a short text also matches the plain text
    // alternative, and taking that one first would leave the value unexpanded.
    QUELT_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> expanded,
                           expand_shorthand(builder, alternatives, answers, context));
    if (expanded) return *expanded;
  }
  // The first match in declared order wins, even if a later alternative would match too, so
  // reordering the types of a definition can change the result.
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    QUELT_ASSIGN_OR_RETURN(const bool matches, answers.matches(i));
    if (!matches) continue;
    // Stricter than the entry check: a value exactly at the limit passes that one, but once it
    // matches it is refused here. At that depth only the verbatim copy below can still succeed.
    if (context.depth >= kNormalizationDepthLimit) return depth_failure();
    const TypeAlternative& alternative = alternatives[i];
    const TypeNode& type = type_node_of(alternative);
    if (const auto* list = std::get_if<TypeListNode>(&type)) {
      return normalize_list(builder, alternative, list->element, context);
    }
    if (const auto* dict = std::get_if<TypeDictNode>(&type)) {
      return normalize_dict(builder, alternative, *dict, context);
    }
    // Lists and dicts were handled above, so the remaining kind is a name and its text can be read
    // directly.
    return normalize_name(builder, *type_name_node_text(*alternative.expression, type), context);
  }
  return copy_node_verbatim(builder, context);
}

NormalizationStep normalize_class_mapping(NormalizationBuilder& builder,
                                          std::span<const ClassField> fields,
                                          const NormalizationContext& context) {
  if (context.depth > kNormalizationDepthLimit) return depth_failure();
  const Document& document = *context.document;
  const DocumentNode& mapping = current(context);
  if (mapping.kind() != DocumentNodeKind::Mapping) return copy_node_verbatim(builder, context);
  std::vector<MappingEntry> entries;
  // The class's fields drive the loop, so the result is in class order and a written key that no
  // field names is not carried over. With fields a, b, c, a default for b alone and a mapping that
  // writes c then a, the result holds a, the default b, then c.
  for (const ClassField& field : fields) {
    if (const MappingEntry* entry = find_text_entry(document, mapping, field.key)) {
      // A written key is copied with its own origin and stays unmarked, whereas the key of a
      // filled default is synthesized.
      auto key = copy_node_verbatim(builder, at(context, entry->key, context.depth + 1));
      if (!key) return key;
      auto value = normalize_definition(builder, field.definition,
                                        at(context, entry->value, context.depth + 1));
      if (!value) return value;
      entries.push_back(MappingEntry{*key, *value});
    } else if (!context.no_defaults &&
               builder.bundle.definition(field.definition).descriptor.default_node) {
      QUELT_RETURN_IF_ERROR(fill_default(builder, field, context.depth + 1, entries));
    }
  }
  return push_built_node(builder, DocumentNode::mapping(std::move(entries)),
                         origin_of(context, false));
}

NormalizationStep normalize_named_type(NormalizationBuilder& builder, const NamedType& named_type,
                                       const NormalizationContext& context) {
  if (context.depth > kNormalizationDepthLimit) return depth_failure();
  if (named_type.kind == NamedTypeKind::Definition) {
    // The context is passed on at the same depth because the walk has not moved to a child; the
    // guard entry made in normalize_name is what catches a definition that leads back to itself.
    return normalize_definition(builder, named_type.index, context);
  }
  QUELT_CHECK_LT(named_type.index, builder.bundle.registries().size(),
                 "a registry index is in range");
  const SchemaRegistry& registry = builder.bundle.registries()[named_type.index];
  const Document& document = *context.document;
  const DocumentNode& node = current(context);
  // A registry value is a mapping with a single entry: the key picks the operation and the value
  // holds its arguments. Other shapes, and an operation the registry does not know, are copied as
  // they are.
  if (node.kind() != DocumentNodeKind::Mapping || node.entries().size() != 1) {
    return copy_node_verbatim(builder, context);
  }
  const MappingEntry& operation = node.entries()[0];
  const DocumentNode& key_node = document.node(operation.key);
  const RegistryEntry* entry = key_node.kind() == DocumentNodeKind::Text
                                   ? find_registry_entry(registry, key_node.text_value())
                                   : nullptr;
  if (entry == nullptr) return copy_node_verbatim(builder, context);
  auto key = copy_node_verbatim(builder, at(context, operation.key, context.depth + 1));
  if (!key) return key;
  const NormalizationContext arguments = at(context, operation.value, context.depth + 1);
  // Arguments described by fields are treated like a class, so they gain defaults and field order;
  // arguments described by a definition go through its alternatives.
  auto value = std::holds_alternative<RegistryFields>(entry->body)
                   ? normalize_class_mapping(builder, std::get<RegistryFields>(entry->body).fields,
                                             arguments)
                   : normalize_definition(
                         builder, std::get<RegistryDefinition>(entry->body).definition, arguments);
  if (!value) return value;
  return push_built_node(builder, DocumentNode::mapping({MappingEntry{*key, *value}}),
                         origin_of(context, false));
}

NormalizationStep materialize_declared_default(NormalizationBuilder& builder,
                                               std::uint32_t definition, std::uint32_t depth) {
  const SchemaDefinition& declared = builder.bundle.definition(definition);
  // Callers test default_node before they come here; a definition without a default stops at this
  // check.
  QUELT_CHECK(declared.descriptor.default_node.has_value(), "declared default");
  // Each default gets a frame of its own, so guard entries from the document around it cannot
  // match nodes of the schema document that happen to have the same number.
  builder.frame_counter += 1;
  NormalizationContext context;
  context.source = NodeOriginSource::SchemaDefault;
  context.layer = declared.layer;
  context.definition = definition;
  context.document = &builder.bundle.layer_document(declared.layer);
  context.node = *declared.descriptor.default_node;
  context.frame = builder.frame_counter;
  // Counts on from the caller's depth instead of starting again, so defaults that lead to further
  // defaults still run into the limit.
  context.depth = depth + 1;
  // A default is completed with its own nested defaults.
  context.no_defaults = false;
  // The default is read under the same definition that declares it, so one written as a shorthand
  // is expanded just like a written value.
  return normalize_definition(builder, definition, context);
}

NormalizationStep copy_node_verbatim(NormalizationBuilder& builder,
                                     const NormalizationContext& context) {
  if (context.depth > kNormalizationDepthLimit) return depth_failure();
  const DocumentNode& node = current(context);
  // Containers are rebuilt because their child indexes refer to the source document, while the new
  // ones must refer to the builder's nodes. Children are copied first so that their new indexes
  // are known.
  switch (node.kind()) {
    case DocumentNodeKind::Sequence: {
      std::vector<std::uint64_t> items;
      for (const std::uint64_t item : node.items()) {
        auto copied = copy_node_verbatim(builder, at(context, item, context.depth + 1));
        if (!copied) return copied;
        items.push_back(*copied);
      }
      return push_built_node(builder, DocumentNode::sequence(std::move(items)),
                             origin_of(context, false));
    }
    case DocumentNodeKind::Mapping: {
      std::vector<MappingEntry> entries;
      for (const MappingEntry& entry : node.entries()) {
        auto key = copy_node_verbatim(builder, at(context, entry.key, context.depth + 1));
        if (!key) return key;
        auto value = copy_node_verbatim(builder, at(context, entry.value, context.depth + 1));
        if (!value) return value;
        entries.push_back(MappingEntry{*key, *value});
      }
      return push_built_node(builder, DocumentNode::mapping(std::move(entries)),
                             origin_of(context, false));
    }
    default:
      // The remaining kinds have no children, so the node can be pushed unchanged.
      return push_built_node(builder, node, origin_of(context, false));
  }
}

std::expected<bool, NormalizationFailure> node_matches_alternative(
    NormalizationBuilder& builder, const TypeAlternative& alternative,
    const NormalizationContext& context) {
  if (context.depth > kNormalizationDepthLimit) return depth_failure();
  // The conformity check gets the expansions in progress as pairs of node and named type. Entries
  // of other frames are filtered out, since the pairs carry no frame and their node numbers belong
  // to another document.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> active;
  for (const ExpansionGuardEntry& entry : builder.guard) {
    if (entry.frame == context.frame) active.emplace_back(entry.node, entry.named_type);
  }
  auto conforms =
      conforms_to_type(builder.bundle, *context.document, *alternative.expression, alternative.node,
                       context.node, context.no_defaults, false, active, &builder.conformity);
  // A value that does not match is an ordinary false; the error path is for a check that could not
  // give an answer.
  if (!conforms) return std::unexpected(NormalizationFailure{conforms.error()});
  return *conforms;
}

}  // namespace quelt
