/*
 * Builds a merged entry as a new list of nodes, bottom up, from one or two source documents. The
 * entry point takes the element type out of the section's list or dictionary type and hands it to
 * a composer, which picks a merge rule by type and recurses through mappings, definitions and
 * registry entries. Where no rule applies, the newer value is copied whole. Each step appends its
 * children before itself and returns its own index, while a parallel list records where each node
 * came from. The finished nodes are then admitted as a document, and the origins are returned
 * beside it.
 */
#include "core/schema/composition.h"

#include <span>
#include <string_view>
#include <utility>

#include "core/document/scalar_key.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/schema/registry_operations.h"
#include "core/schema/type_expression.h"
#include "core/schema/validation.h"
#include "core/schema/validation_memo.h"

namespace quelt {
namespace {

using ComposeStep = std::expected<std::uint64_t, CompositionError>;

std::unexpected<CompositionError> compose_depth_failure() {
  return std::unexpected(CompositionError{CompositionDepthLimit{}});
}

// A side of the composition and the node on it; the old side may be absent.
struct SideNode {
  ComposedSide side = ComposedSide::New;
  const Document* document = nullptr;
  std::uint64_t node = 0;

  const DocumentNode& value() const { return document->node(node); }
  bool is_mapping() const { return value().kind() == DocumentNodeKind::Mapping; }
};

// What the entries of a mapping are composed against: the fields of a
// class, or the value type of a dictionary.
struct MappingKind {
  std::span<const ClassField> fields;
  const TypeExpression* dict_type = nullptr;
  std::uint32_t dict_value = 0;
};

// The position of the entry of a mapping whose key has the same scalar key
// as `key`; nothing when there is none.
std::optional<std::size_t> find_scalar_key_entry(const Document& document,
                                                 const DocumentNode& mapping,
                                                 const DocumentNode& key) {
  // A key without a scalar key matches nothing, so an old entry with such a key is kept and a new
  // one is appended. Node numbers of two documents cannot be compared, which is why the keys are
  // matched by content; the first match wins.
  const auto wanted = scalar_key(key);
  if (!wanted) return std::nullopt;
  const auto entries = mapping.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (scalar_key(document.node(entries[i].key)) == wanted) return i;
  }
  return std::nullopt;
}

// An index outside the expression is treated as an internal error, not as a CompositionError the
// caller could handle.
const TypeNode& expression_node(const TypeExpression& expression, std::uint32_t node) {
  if (node >= expression.nodes().size()) internal_error("admitted type");
  return expression.nodes()[node];
}

class EntryComposer {
 public:
  explicit EntryComposer(const SchemaBundle& bundle) : bundle_(bundle) {}

  // Picks the merge rule from the shape of the type. Only a new mapping can merge, and an old
  // value that is not a mapping is dropped first, so the mapping rules called from here receive
  // either an old mapping or none.
  ComposeStep compose_value(const TypeExpression& type, std::uint32_t type_node,
                            std::optional<SideNode> old_value, const SideNode& new_value,
                            std::uint32_t depth) {
    if (depth > kCompositionDepthLimit) return compose_depth_failure();
    if (!new_value.is_mapping()) return copy_composed_value(new_value, depth + 1);
    if (old_value && !old_value->is_mapping()) old_value.reset();
    const TypeNode& shape = expression_node(type, type_node);
    if (const auto* dict = std::get_if<TypeDictNode>(&shape)) {
      return compose_mapping(MappingKind{{}, &type, dict->value}, old_value, new_value, depth + 1);
    }
    const auto name = type_name_node_text(type, shape);
    if (!name) return copy_composed_value(new_value, depth + 1);
    // Classes are looked up before named types, so a name found in both is composed as a class.
    if (const SchemaClass* schema_class = find_schema_class(bundle_, *name)) {
      return compose_mapping(MappingKind{schema_class->fields}, old_value, new_value, depth + 1);
    }
    if (const auto named = find_named_type(bundle_, *name)) {
      const NamedType& named_type = *named->second;
      if (named_type.kind == NamedTypeKind::Definition) {
        return compose_definition(named_type.index, old_value, new_value, depth + 1);
      }
      return compose_registry_entry(named_type.index, old_value, new_value, depth + 1);
    }
    // A name that is neither a class nor a named type gives no rule for merging, so even a mapping
    // replaces the old value whole.
    return copy_composed_value(new_value, depth + 1);
  }

  std::vector<DocumentNode> take_nodes() { return std::move(nodes_); }
  std::vector<ComposedNodeOrigin> take_origins() { return std::move(origins_); }

 private:
  // Old entries come first in their old order, then the entries only the new mapping has, in
  // theirs. For a dictionary of scalars, old {a: 1, b: 2} under new {b: 3, c: 4} gives {a: 1, b:
  // 3, c: 4}. A null in the new mapping is copied like any other scalar; it does not remove the
  // entry.
  ComposeStep compose_mapping(const MappingKind& kind, const std::optional<SideNode>& old_value,
                              const SideNode& new_value, std::uint32_t depth) {
    // The limit counts calls, not levels of the document. From a class mapping at depth d, a field
    // whose type is again a class passes through compose_definition at d + 1 and compose_value at
    // d + 2, and its mapping is composed at d + 3.
    if (depth > kCompositionDepthLimit) return compose_depth_failure();
    if (!new_value.is_mapping()) return copy_composed_value(new_value, depth + 1);
    const DocumentNode& added = new_value.value();
    std::vector<MappingEntry> entries;
    if (old_value) {
      const DocumentNode& kept = old_value->value();
      // Marks, by position in the new mapping, the entries already merged into an old one, so that
      // the second loop appends only the rest and no entry is written twice.
      std::vector<bool> matched(added.entries().size(), false);
      for (const MappingEntry& entry : kept.entries()) {
        const SideNode old_key{old_value->side, old_value->document, entry.key};
        const SideNode old_entry{old_value->side, old_value->document, entry.value};
        const auto found =
            find_scalar_key_entry(*new_value.document, added, old_value->document->node(entry.key));
        std::uint64_t value = 0;
        if (found) {
          matched[*found] = true;
          const SideNode new_entry{new_value.side, new_value.document,
                                   added.entries()[*found].value};
          QUELT_ASSIGN_OR_RETURN(
              value, compose_mapping_value(kind, old_key, old_entry, new_entry, depth + 1));
        } else {
          QUELT_ASSIGN_OR_RETURN(value, copy_composed_value(old_entry, depth + 1));
        }
        // The key is copied from the old document even when the value was merged, so the origin of
        // a merged entry's key stays with the older layer.
        QUELT_ASSIGN_OR_RETURN(const std::uint64_t key, copy_composed_value(old_key, depth + 1));
        entries.push_back(MappingEntry{key, value});
      }
      for (std::size_t i = 0; i < added.entries().size(); ++i) {
        if (matched[i]) continue;
        QUELT_RETURN_IF_ERROR(
            append_new_entry(kind, new_value, added.entries()[i], depth, entries));
      }
    } else {
      for (const MappingEntry& entry : added.entries()) {
        QUELT_RETURN_IF_ERROR(append_new_entry(kind, new_value, entry, depth, entries));
      }
    }
    // A merged mapping is attributed to the old mapping even though some of its entries come from
    // the new one. Those entries keep their own origins, so the source of a value must be read
    // from the value's node, not from its parent.
    const SideNode& origin = old_value ? *old_value : new_value;
    return push_composed_node(DocumentNode::mapping(std::move(entries)), origin);
  }

  // An entry only the new mapping has, composed with no old value.
  std::expected<void, CompositionError> append_new_entry(const MappingKind& kind,
                                                         const SideNode& mapping,
                                                         const MappingEntry& entry,
                                                         std::uint32_t depth,
                                                         std::vector<MappingEntry>& entries) {
    const SideNode key_node{mapping.side, mapping.document, entry.key};
    const SideNode value_node{mapping.side, mapping.document, entry.value};
    QUELT_ASSIGN_OR_RETURN(
        const std::uint64_t value,
        compose_mapping_value(kind, key_node, std::nullopt, value_node, depth + 1));
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t key, copy_composed_value(key_node, depth + 1));
    entries.push_back(MappingEntry{key, value});
    return {};
  }

  // In a dictionary all values share one type, so the key is not looked at. In a class the text
  // key selects the field's definition, and a key that names no field has its new value copied
  // without merging. The depth goes on unchanged to the typed rules because the callers have
  // already added one.
  ComposeStep compose_mapping_value(const MappingKind& kind, const SideNode& key,
                                    const std::optional<SideNode>& old_value,
                                    const SideNode& new_value, std::uint32_t depth) {
    if (kind.dict_type != nullptr) {
      return compose_value(*kind.dict_type, kind.dict_value, old_value, new_value, depth);
    }
    const DocumentNode& key_node = key.value();
    if (key_node.kind() == DocumentNodeKind::Text) {
      for (const ClassField& field : kind.fields) {
        if (field.key == key_node.text_value()) {
          return compose_definition(field.definition, old_value, new_value, depth);
        }
      }
    }
    return copy_composed_value(new_value, depth + 1);
  }

  // The first alternative of the definition the value conforms to, as a
  // partial value of a specification read outside a layer.
  std::expected<const TypeExpression*, CompositionError> first_conforming(
      const SchemaDefinition& definition, const SideNode& value) {
    // The order of the alternatives matters: when a value conforms to several, the first one
    // declared is chosen. Not conforming just moves on to the next, while a check that could not
    // be carried out ends the composition with its failure.
    for (const TypeExpression& alternative : definition.descriptor.types) {
      auto conforms = conforms_to_type(bundle_, *value.document, alternative, alternative.root(),
                                       value.node, true, false, {}, &memo_);
      if (!conforms) return std::unexpected(CompositionError{conforms.error()});
      if (*conforms) return &alternative;
    }
    return nullptr;
  }

  // Decides which alternative of a union governs the merge before any entries are compared. A new
  // value that is no mapping, or that conforms to no alternative, is copied whole instead of being
  // reported here.
  ComposeStep compose_definition(std::uint32_t definition_index, std::optional<SideNode> old_value,
                                 const SideNode& new_value, std::uint32_t depth) {
    if (depth > kCompositionDepthLimit) return compose_depth_failure();
    const SchemaDefinition& definition = bundle_.definition(definition_index);
    if (!new_value.is_mapping() || definition.descriptor.types.empty()) {
      return copy_composed_value(new_value, depth + 1);
    }
    QUELT_ASSIGN_OR_RETURN(const TypeExpression* chosen, first_conforming(definition, new_value));
    if (chosen == nullptr) return copy_composed_value(new_value, depth + 1);
    if (old_value && old_value->is_mapping()) {
      QUELT_ASSIGN_OR_RETURN(const TypeExpression* old_chosen,
                             first_conforming(definition, *old_value));
      // Alternatives are compared by their text. If the old value conforms first to class A and
      // the new one to class B, the old value is dropped and nothing of A's fields leaks into the
      // result; the new value is still composed, just with nothing to merge.
      if (old_chosen == nullptr || old_chosen->text() != chosen->text()) old_value.reset();
    } else {
      old_value.reset();
    }
    return compose_value(*chosen, chosen->root(), old_value, new_value, depth + 1);
  }

  // The registry entry a one-entry mapping names: its key text and entry.
  const RegistryEntry* named_operation(const SchemaRegistry& registry, const SideNode& value) {
    const DocumentNode& mapping = value.value();
    if (mapping.kind() != DocumentNodeKind::Mapping || mapping.entries().size() != 1) {
      return nullptr;
    }
    const DocumentNode& key = value.document->node(mapping.entries().front().key);
    if (key.kind() != DocumentNodeKind::Text) return nullptr;
    return find_registry_entry(registry, key.text_value());
  }

  // Merges the arguments only when both sides name the same operation. With fields x and y, old
  // {op: {x: 1}} under new {op: {y: 2}} gives {op: {x: 1, y: 2}}; under a different operation the
  // old value is dropped altogether.
  ComposeStep compose_registry_entry(std::uint32_t registry_index,
                                     std::optional<SideNode> old_value, const SideNode& new_value,
                                     std::uint32_t depth) {
    if (depth > kCompositionDepthLimit) return compose_depth_failure();
    const SchemaRegistry& registry = bundle_.registries()[registry_index];
    const RegistryEntry* entry = named_operation(registry, new_value);
    if (entry == nullptr) return copy_composed_value(new_value, depth + 1);
    const MappingEntry& added = new_value.value().entries().front();
    std::optional<MappingEntry> kept;
    if (old_value) {
      const RegistryEntry* old_entry = named_operation(registry, *old_value);
      // Both pointers come from the same registry, so equal pointers mean the same operation. An
      // old value that names no operation gives null, which cannot equal the entry found above.
      if (old_entry == entry) {
        kept = old_value->value().entries().front();
      } else {
        old_value.reset();
      }
    }
    const SideNode new_argument{new_value.side, new_value.document, added.value};
    std::optional<SideNode> old_argument;
    // kept is set only where old_value was left in place, so a set kept is what allows old_value
    // to be dereferenced here and below.
    if (kept) old_argument = SideNode{old_value->side, old_value->document, kept->value};
    std::uint64_t value = 0;
    // An operation with its own field list has its argument merged like a class mapping. Otherwise
    // the argument follows a definition and first has to pass the choice among that definition's
    // alternatives.
    if (const auto* fields = std::get_if<RegistryFields>(&entry->body)) {
      QUELT_ASSIGN_OR_RETURN(value, compose_mapping(MappingKind{fields->fields}, old_argument,
                                                    new_argument, depth + 1));
    } else {
      QUELT_ASSIGN_OR_RETURN(
          value, compose_definition(std::get<RegistryDefinition>(entry->body).definition,
                                    old_argument, new_argument, depth + 1));
    }
    const SideNode key = kept ? SideNode{old_value->side, old_value->document, kept->key}
                              : SideNode{new_value.side, new_value.document, added.key};
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t key_copy, copy_composed_value(key, depth + 1));
    const SideNode& origin = kept ? *old_value : new_value;
    return push_composed_node(DocumentNode::mapping({MappingEntry{key_copy, value}}), origin);
  }

  // Copies a whole subtree. Sequences and mappings are rebuilt because their child numbers refer
  // to the source document and would point at the wrong nodes in the composed list.
  ComposeStep copy_composed_value(const SideNode& value, std::uint32_t depth) {
    if (depth > kCompositionDepthLimit) return compose_depth_failure();
    const DocumentNode& original = value.value();
    if (original.kind() == DocumentNodeKind::Sequence) {
      std::vector<std::uint64_t> items;
      items.reserve(original.items().size());
      for (const std::uint64_t item : original.items()) {
        QUELT_ASSIGN_OR_RETURN(const std::uint64_t copy,
                               copy_composed_value({value.side, value.document, item}, depth + 1));
        items.push_back(copy);
      }
      return push_composed_node(DocumentNode::sequence(std::move(items)), value);
    }
    if (original.kind() == DocumentNodeKind::Mapping) {
      std::vector<MappingEntry> entries;
      entries.reserve(original.entries().size());
      for (const MappingEntry& entry : original.entries()) {
        QUELT_ASSIGN_OR_RETURN(
            const std::uint64_t key,
            copy_composed_value({value.side, value.document, entry.key}, depth + 1));
        QUELT_ASSIGN_OR_RETURN(
            const std::uint64_t copy,
            copy_composed_value({value.side, value.document, entry.value}, depth + 1));
        entries.push_back(MappingEntry{key, copy});
      }
      return push_composed_node(DocumentNode::mapping(std::move(entries)), value);
    }
    // Anything that is neither a sequence nor a mapping has no children to renumber, so the node
    // is taken over as it is.
    return push_composed_node(original, value);
  }

  // The two lists must grow together, since the origin of a node is found at the node's own index.
  // Copying {a: 1} pushes the key as 0, the value as 1 and the mapping as 2, and returns 2 for the
  // parent to store.
  std::uint64_t push_composed_node(DocumentNode node, const SideNode& origin) {
    nodes_.push_back(std::move(node));
    origins_.push_back(ComposedNodeOrigin{origin.side, origin.node});
    return nodes_.size() - 1;
  }

  const SchemaBundle& bundle_;
  std::vector<DocumentNode> nodes_;
  std::vector<ComposedNodeOrigin> origins_;
  ValidationMemo memo_;
};

}  // namespace

std::expected<ComposedEntry, CompositionError> compose_section_entry(
    const SchemaBundle& bundle, std::uint32_t section_definition,
    std::optional<EntryReference> old_entry, EntryReference new_entry) {
  const SchemaDefinition& definition = bundle.definition(section_definition);
  // A union, or a definition with no type, would leave the element type undecided, so it is a
  // shape failure, as is a single type that is neither a list nor a dictionary.
  if (definition.descriptor.types.size() != 1) {
    return std::unexpected(CompositionError{CompositionShapeFailure{}});
  }
  const TypeExpression& section = definition.descriptor.types.front();
  const TypeNode& root = section.root_node();
  std::uint32_t element = 0;
  if (const auto* list = std::get_if<TypeListNode>(&root)) {
    // The element is an index into the section's own expression, which is why the whole section
    // expression is passed to compose_value together with it.
    element = list->element;
  } else if (const auto* dict = std::get_if<TypeDictNode>(&root)) {
    element = dict->value;
  } else {
    return std::unexpected(CompositionError{CompositionShapeFailure{}});
  }
  EntryComposer composer(bundle);
  std::optional<SideNode> old_value;
  if (old_entry) old_value = SideNode{ComposedSide::Old, old_entry->document, old_entry->node};
  QUELT_ASSIGN_OR_RETURN(
      const std::uint64_t composed,
      composer.compose_value(section, element, old_value,
                             SideNode{ComposedSide::New, new_entry.document, new_entry.node}, 0));
  // The composed entry is the last node pushed, so its index is the root of everything before it.
  // The nodes are moved out here and the origins only after admission succeeds; the composer must
  // not be used for another entry afterwards.
  auto admitted = admit_document(composer.take_nodes(), composed);
  if (!admitted) return std::unexpected(CompositionError{admitted.error()});
  return ComposedEntry{std::move(*admitted), composer.take_origins()};
}

}  // namespace quelt
