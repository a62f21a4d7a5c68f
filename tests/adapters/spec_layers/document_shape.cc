/*
 * Walks a document and a schema bundle side by side and reports the first mismatch as text built
 * around the path of the value. The walk starts at the root mapping with the root class; from
 * there the member functions call one another, going a level down the document or a step along the
 * types. An empty optional means a fit, and a mismatch is handed straight up through the callers,
 * except where a definition still has other alternatives to try. The reader holds references, so
 * the bundle and document must outlive it.
 */
#include "document_shape.h"

#include <algorithm>
#include <span>
#include <variant>
#include <vector>

namespace quelt::testing {

namespace {

class ShapeReader {
 public:
  ShapeReader(const SchemaBundle& bundle, const Document& document)
      : bundle_(bundle), document_(document) {}

  // Each reader answers nothing on success, or the mismatch it found.
  std::optional<std::string> fields(std::uint64_t node, std::span<const ClassField> fields,
                                    const std::string& path) {
    const DocumentNode& value = document_.node(node);
    if (value.kind() != DocumentNodeKind::Mapping) return path + ": not a mapping";
    // First pass, in document order: what is present must be known and must fit. An unknown or
    // ill-fitting field is therefore reported before a missing one.
    for (const MappingEntry& entry : value.entries()) {
      const DocumentNode& key = document_.node(entry.key);
      if (key.kind() != DocumentNodeKind::Text) return path + ": a key that is not a text";
      const auto field = std::ranges::find(fields, key.text_value(), &ClassField::key);
      if (field == fields.end()) return path + ": unknown field " + std::string(key.text_value());
      if (auto mismatch = definition(entry.value, field->definition,
                                     path + "." + std::string(key.text_value()))) {
        return mismatch;
      }
    }
    // Second pass, reached only when all present entries fit. A column written as {name: A} passes
    // the first pass and ends here with "$.columns[0]: missing type".
    for (const ClassField& field : fields) {
      if (!bundle_.definition(field.definition).descriptor.required) continue;
      const bool present = std::ranges::any_of(value.entries(), [&](const MappingEntry& entry) {
        const DocumentNode& key = document_.node(entry.key);
        return key.kind() == DocumentNodeKind::Text && key.text_value() == field.key;
      });
      if (!present) return path + ": missing " + field.key;
    }
    return std::nullopt;
  }

 private:
  std::optional<std::string> definition(std::uint64_t node, std::uint32_t index,
                                        const std::string& path) {
    const TypeDescriptor& descriptor = bundle_.definition(index).descriptor;
    // Collects the reason of each alternative that failed, joined by " | ", and is used only if
    // none fits. A text offered to int or null gives "$.a: not a int | $.a: not a null".
    std::string why;
    bool fits = false;
    for (const TypeExpression& alternative : descriptor.types) {
      auto mismatch = type_node(node, alternative, alternative.root(), path);
      if (!mismatch) {
        fits = true;
        break;
      }
      why += (why.empty() ? "" : " | ") + *mismatch;
    }
    if (!fits) return why;
    const DocumentNode& value = document_.node(node);
    // Permitted values and patterns restrict texts only. A number, list or mapping that fitted one
    // of the types is accepted at this point.
    if (value.kind() != DocumentNodeKind::Text) return std::nullopt;
    const std::string_view text = value.text_value();
    if (descriptor.values &&
        std::ranges::find(*descriptor.values, text) == descriptor.values->end()) {
      return path + ": " + std::string(text) + " is not a permitted value";
    }
    // The pattern has to cover the whole text, so a value that merely starts well is refused.
    if (descriptor.pattern && !matches_whole_text(descriptor.pattern->matcher, text)) {
      return path + ": " + std::string(text) + " does not match " + descriptor.pattern->text;
    }
    return std::nullopt;
  }

  // A type expression is a tree stored as indexed nodes. `type_index` picks the node to compare,
  // and the element, key and value indices point into the same expression, which is why `type` is
  // passed on unchanged.
  std::optional<std::string> type_node(std::uint64_t node, const TypeExpression& type,
                                       std::uint32_t type_index, const std::string& path) {
    const DocumentNode& value = document_.node(node);
    const TypeNode& shape = type.nodes().at(type_index);
    if (const auto* list = std::get_if<TypeListNode>(&shape)) {
      if (value.kind() != DocumentNodeKind::Sequence) return path + ": not a list";
      for (std::size_t i = 0; i < value.items().size(); ++i) {
        if (auto mismatch = type_node(value.items()[i], type, list->element,
                                      path + "[" + std::to_string(i) + "]")) {
          return mismatch;
        }
      }
      return std::nullopt;
    }
    if (const auto* dict = std::get_if<TypeDictNode>(&shape)) {
      if (value.kind() != DocumentNodeKind::Mapping) return path + ": not a mapping";
      for (const MappingEntry& entry : value.entries()) {
        // The key is checked before its value. A value is reported under the fixed step "<value>"
        // because a key here need not be a text that could go into the path.
        if (auto mismatch = type_node(entry.key, type, dict->key, path + " key")) return mismatch;
        if (auto mismatch = type_node(entry.value, type, dict->value, path + ".<value>")) {
          return mismatch;
        }
      }
      return std::nullopt;
    }
    // Neither a list nor a dict, so the node is a name. Names are tried as builtin, then class,
    // then definition or registry; the node and path stay the same, since following a name does
    // not descend in the document. A name that resolves to nothing is reported as a mismatch.
    const std::string name(*type_name_node_text(type, shape));
    if (is_builtin_type_name(name)) return builtin(value, name, path);
    if (const SchemaClass* found = find_schema_class(bundle_, name)) {
      return fields(node, found->fields, path);
    }
    const auto named = find_named_type(bundle_, name);
    if (!named) return path + ": " + name + " names nothing";
    if (named->second->kind == NamedTypeKind::Definition) {
      return definition(node, named->second->index, path);
    }
    return operation(node, bundle_.registries()[named->second->index], path);
  }

  // An operation is a mapping with exactly one entry: its key selects the registry entry and its
  // value is checked against that entry's body. For {impute: {...}} the walk goes on at the path
  // extended by ".impute".
  std::optional<std::string> operation(std::uint64_t node, const SchemaRegistry& registry,
                                       const std::string& path) {
    const DocumentNode& value = document_.node(node);
    if (value.kind() != DocumentNodeKind::Mapping || value.entries().size() != 1) {
      return path + ": not a single " + registry.name + " operation";
    }
    const DocumentNode& key = document_.node(value.entries()[0].key);
    if (key.kind() != DocumentNodeKind::Text) return path + ": an operation key that is not a text";
    const auto entry = std::ranges::find(registry.entries, key.text_value(), &RegistryEntry::key);
    if (entry == registry.entries.end()) {
      return path + ": " + std::string(key.text_value()) + " is no " + registry.name + " entry";
    }
    const std::string inner = path + "." + entry->key;
    if (const auto* class_body = std::get_if<RegistryFields>(&entry->body)) {
      return fields(value.entries()[0].value, class_body->fields, inner);
    }
    // A body that is not a field list must be a single definition; std::get would throw on
    // anything else.
    return definition(value.entries()[0].value,
                      std::get<RegistryDefinition>(entry->body).definition, inner);
  }

  static std::optional<std::string> builtin(const DocumentNode& value, const std::string& name,
                                            const std::string& path) {
    const DocumentNodeKind kind = value.kind();
    // An integer also fits "float", but a float does not fit "int". The bare names "list" and
    // "dict" check the kind alone and leave the elements unread.
    const bool fits = (name == "str" && kind == DocumentNodeKind::Text) ||
                      (name == "int" && kind == DocumentNodeKind::Integer) ||
                      (name == "float" &&
                       (kind == DocumentNodeKind::Float || kind == DocumentNodeKind::Integer)) ||
                      (name == "bool" && kind == DocumentNodeKind::Bool) ||
                      (name == "null" && kind == DocumentNodeKind::Null) ||
                      (name == "list" && kind == DocumentNodeKind::Sequence) ||
                      (name == "dict" && kind == DocumentNodeKind::Mapping);
    if (fits) return std::nullopt;
    return path + ": not a " + name;
  }

  const SchemaBundle& bundle_;
  const Document& document_;
};

}  // namespace

std::optional<std::string> shape_mismatch(const SchemaBundle& bundle, const Document& document) {
  ShapeReader reader(bundle, document);
  // "$" stands for the root, so reported paths read like "$.columns[0].derivation".
  return reader.fields(document.root(), bundle_root_class(bundle).fields, "$");
}

}  // namespace quelt::testing
