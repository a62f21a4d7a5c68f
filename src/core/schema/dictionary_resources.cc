#include "core/schema/dictionary_resources.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "core/document/scalar_literal_text.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/schema/derivation_kind.h"
#include "core/schema/registry_operations.h"
#include "core/schema/type_expression.h"
#include "core/schema/validation.h"

namespace quelt {
namespace {

using DictionaryFailure = DictionaryResourceFailure;

std::unexpected<DictionaryFailure> dictionary_depth_failure() {
  return std::unexpected(DictionaryFailure{DictionaryFailure::DepthLimit{}});
}

std::unexpected<DictionaryFailure> shape_failure() {
  return std::unexpected(
      DictionaryFailure{DictionaryFailure::ValidationFailed{unresolved_type_name_failure()}});
}

std::string join_dictionary_path(std::string_view prefix, std::string_view segment) {
  if (prefix.empty()) return std::string(segment);
  std::string path(prefix);
  path += '.';
  path += segment;
  return path;
}

// The value of the first entry of a mapping whose key is that text.
std::optional<std::uint64_t> text_key_value(const Document& document, const DocumentNode& mapping,
                                            std::string_view key) {
  for (const MappingEntry& entry : mapping.entries()) {
    const DocumentNode& key_node = document.node(entry.key);
    if (key_node.kind() == DocumentNodeKind::Text && key_node.text_value() == key) {
      return entry.value;
    }
  }
  return std::nullopt;
}

// The field that names the members of a list of this element type.
std::optional<std::string_view> member_identity_field(std::optional<std::string_view> element) {
  if (element == "row_class" || element == "intermediate_class") return "id";
  if (element == "column_class" || element == "column_entry") return "name";
  return std::nullopt;
}

using Walk = std::expected<void, DictionaryFailure>;

class ResourceWalker {
 public:
  ResourceWalker(const SchemaBundle& bundle, const Document& document)
      : bundle_(bundle), document_(document) {}

  Walk walk_class_resources(std::span<const ClassField> fields, std::uint64_t node,
                            const std::string& path, std::uint32_t depth) {
    if (depth > kDictionaryResourceDepthLimit) return dictionary_depth_failure();
    const DocumentNode& mapping = document_.node(node);
    if (mapping.kind() != DocumentNodeKind::Mapping) return {};
    for (const ClassField& field : fields) {
      const auto value = text_key_value(document_, mapping, field.key);
      if (!value) continue;
      const Walk walked = walk_definition_resources(
          field.definition, *value, join_dictionary_path(path, field.key), depth + 1);
      if (!walked) return walked;
    }
    return {};
  }

  std::vector<DictionaryResource> take_resources() { return std::move(resources_); }

 private:
  Walk walk_definition_resources(std::uint32_t definition, std::uint64_t node,
                                 const std::string& path, std::uint32_t depth) {
    if (depth > kDictionaryResourceDepthLimit) return dictionary_depth_failure();
    const SchemaDefinition& declared = bundle_.definition(definition);
    const Document& layer = bundle_.layer_document(declared.layer);
    const DocumentNode& declaration = layer.node(declared.node);
    if (declaration.kind() != DocumentNodeKind::Mapping) return shape_failure();
    const auto type = text_key_value(layer, declaration, "type");
    if (!type) return shape_failure();
    const auto& alternatives = declared.descriptor.types;
    if (alternatives.empty()) return {};

    const TypeExpression* chosen = nullptr;
    if (layer.node(*type).kind() == DocumentNodeKind::Text) {
      chosen = &alternatives.front();
    } else {
      for (const TypeExpression& alternative : alternatives) {
        if (names_active_type(alternative, node)) continue;
        const auto conforms = conforms_to_type(bundle_, document_, alternative, alternative.root(),
                                               node, true, true, active_);
        if (!conforms)
          return std::unexpected(
              DictionaryFailure{DictionaryFailure::ValidationFailed{conforms.error()}});
        if (*conforms) {
          chosen = &alternative;
          break;
        }
      }
      if (chosen == nullptr) return {};
    }
    return walk_type_resources(*chosen, chosen->root(), node, path, depth + 1);
  }

  Walk walk_type_resources(const TypeExpression& type, std::uint32_t type_node, std::uint64_t node,
                           const std::string& path, std::uint32_t depth) {
    if (depth > kDictionaryResourceDepthLimit) return dictionary_depth_failure();
    const TypeNode& shape = type.nodes()[type_node];
    const DocumentNode& value = document_.node(node);
    if (const auto* list = std::get_if<TypeListNode>(&shape)) {
      if (value.kind() != DocumentNodeKind::Sequence) return {};
      const auto identity =
          member_identity_field(type_name_node_text(type, type.nodes()[list->element]));
      const auto items = value.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        QUELT_ASSIGN_OR_RETURN(const std::string item_path,
                               list_item_path(path, identity, items[i], i));
        const Walk walked =
            walk_type_resources(type, list->element, items[i], item_path, depth + 1);
        if (!walked) return walked;
      }
      return {};
    }
    if (const auto* dict = std::get_if<TypeDictNode>(&shape)) {
      if (value.kind() != DocumentNodeKind::Mapping) return {};
      for (const MappingEntry& entry : value.entries()) {
        const auto key = scalar_literal_text(document_.node(entry.key));
        if (!key) return shape_failure();
        const Walk walked = walk_type_resources(type, dict->value, entry.value,
                                                join_dictionary_path(path, *key), depth + 1);
        if (!walked) return walked;
      }
      return {};
    }
    const auto name = type_name_node_text(type, shape);
    if (!name) return {};
    if (const SchemaClass* schema_class = find_schema_class(bundle_, *name)) {
      return walk_named_class(*schema_class, node, path, depth);
    }
    const auto named = find_named_type(bundle_, *name);
    if (!named) return {};
    const auto [position, named_type] = *named;
    if (is_active(node, position)) return {};
    if (named_type->kind == NamedTypeKind::Registry) {
      return walk_registry_value(bundle_.registries()[named_type->index], node, path, depth);
    }
    active_.emplace_back(node, position);
    const Walk walked = walk_definition_resources(named_type->index, node, path, depth);
    active_.pop_back();
    return walked;
  }

  // A handled expression is transparent in resource paths: only its value
  // is walked, under the path of the handled expression itself.
  Walk walk_named_class(const SchemaClass& schema_class, std::uint64_t node,
                        const std::string& path, std::uint32_t depth) {
    const DocumentNode& value = document_.node(node);
    if (schema_class.name == "handled_expression_class" &&
        value.kind() == DocumentNodeKind::Mapping) {
      if (const auto handled = text_key_value(document_, value, "value")) {
        const auto field =
            std::ranges::find(schema_class.fields, std::string_view("value"), &ClassField::key);
        if (field == schema_class.fields.end()) return shape_failure();
        return walk_definition_resources(field->definition, *handled, path, depth);
      }
    }
    return walk_class_resources(schema_class.fields, node, path, depth);
  }

  Walk walk_registry_value(const SchemaRegistry& registry, std::uint64_t node,
                           const std::string& path, std::uint32_t depth) {
    const DocumentNode& value = document_.node(node);
    if (value.kind() != DocumentNodeKind::Mapping || value.entries().size() != 1) return {};
    const MappingEntry& operation = value.entries().front();
    const DocumentNode& key = document_.node(operation.key);
    if (key.kind() != DocumentNodeKind::Text) return {};
    const RegistryEntry* entry = find_registry_entry(registry, key.text_value());
    if (entry == nullptr) return {};
    const std::string entry_path = join_dictionary_path(path, key.text_value());
    if (registry.name == "expressions" &&
        derivation_kind_from_name(key.text_value()) == DerivationKind::Mapping) {
      collect_mapping_dict(operation.value, entry_path);
    }
    if (const auto* fields = std::get_if<RegistryFields>(&entry->body)) {
      return walk_class_resources(fields->fields, operation.value, entry_path, depth);
    }
    return walk_definition_resources(std::get<RegistryDefinition>(entry->body).definition,
                                     operation.value, entry_path, depth);
  }

  // A `dict` argument written as a text is a file to load; an inline
  // dictionary is not a resource.
  void collect_mapping_dict(std::uint64_t arguments, const std::string& path) {
    const DocumentNode& node = document_.node(arguments);
    if (node.kind() != DocumentNodeKind::Mapping) return;
    const auto dict = text_key_value(document_, node, "dict");
    if (!dict || document_.node(*dict).kind() != DocumentNodeKind::Text) return;
    resources_.push_back(DictionaryResource{join_dictionary_path(path, "dict"),
                                            std::string(document_.node(*dict).text_value()),
                                            *dict});
  }

  // Members of the identity-bearing lists are named by their identity
  // (columns.AGE), or by their position when they carry none (columns.2);
  // items of other lists by their position in brackets (P[1]).
  std::expected<std::string, DictionaryFailure> list_item_path(
      const std::string& path, std::optional<std::string_view> identity, std::uint64_t item,
      std::size_t position) {
    if (!identity) return path + "[" + std::to_string(position) + "]";
    const DocumentNode& member = document_.node(item);
    if (member.kind() == DocumentNodeKind::Mapping) {
      if (const auto value = text_key_value(document_, member, *identity)) {
        const auto segment = scalar_literal_text(document_.node(*value));
        if (!segment) return shape_failure();
        return join_dictionary_path(path, *segment);
      }
    }
    return join_dictionary_path(path, std::to_string(position));
  }

  bool is_active(std::uint64_t node, std::uint32_t named_type) const {
    return std::ranges::find(active_, std::pair{node, named_type}) != active_.end();
  }

  bool names_active_type(const TypeExpression& alternative, std::uint64_t node) const {
    const auto name = type_name_node_text(alternative, alternative.root_node());
    if (!name) return false;
    const auto named = find_named_type(bundle_, *name);
    return named && is_active(node, named->first);
  }

  const SchemaBundle& bundle_;
  const Document& document_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> active_;
  std::vector<DictionaryResource> resources_;
};

class DocumentRebuilder {
 public:
  explicit DocumentRebuilder(const std::map<std::uint64_t, const Document*>& replacements)
      : replacements_(replacements) {}

  // Copies the subtree of `node`, children before parents, substituting the
  // replaced nodes outside a replacement; answers the copy's index.
  std::expected<std::uint64_t, DictionaryFailure> rebuild(const Document& source,
                                                          std::uint64_t node,
                                                          std::optional<std::uint64_t> replaced,
                                                          std::uint32_t depth) {
    if (depth > kDictionaryResourceDepthLimit) return dictionary_depth_failure();
    const Document* from = &source;
    if (!replaced) {
      if (const auto found = replacements_.find(node); found != replacements_.end()) {
        if (depth >= kDictionaryResourceDepthLimit) return dictionary_depth_failure();
        replaced = node;
        from = found->second;
        node = from->root();
        ++depth;
      }
    }
    const DocumentNode& original = from->node(node);
    DocumentNode copy = original;
    if (original.kind() == DocumentNodeKind::Sequence) {
      std::vector<std::uint64_t> items;
      items.reserve(original.items().size());
      for (std::uint64_t item : original.items()) {
        const auto copied = rebuild(*from, item, replaced, depth + 1);
        if (!copied) return copied;
        items.push_back(*copied);
      }
      copy = DocumentNode::sequence(std::move(items));
    } else if (original.kind() == DocumentNodeKind::Mapping) {
      std::vector<MappingEntry> entries;
      entries.reserve(original.entries().size());
      for (const MappingEntry& entry : original.entries()) {
        const auto key = rebuild(*from, entry.key, replaced, depth + 1);
        if (!key) return key;
        const auto value = rebuild(*from, entry.value, replaced, depth + 1);
        if (!value) return value;
        entries.push_back(MappingEntry{*key, *value});
      }
      copy = DocumentNode::mapping(std::move(entries));
    }
    nodes_.push_back(std::move(copy));
    origins_.push_back(replaced ? *replaced : node);
    return nodes_.size() - 1;
  }

  std::vector<DocumentNode> take_nodes() { return std::move(nodes_); }
  std::vector<std::uint64_t> take_origins() { return std::move(origins_); }

 private:
  const std::map<std::uint64_t, const Document*>& replacements_;
  std::vector<DocumentNode> nodes_;
  std::vector<std::uint64_t> origins_;
};

}  // namespace

std::expected<std::vector<DictionaryResource>, DictionaryResourceFailure>
collect_dictionary_resources(const SchemaBundle& bundle, const Document& document) {
  if (document.root_node().kind() != DocumentNodeKind::Mapping) return shape_failure();
  ResourceWalker walker(bundle, document);
  QUELT_RETURN_IF_ERROR(
      walker.walk_class_resources(bundle_root_class(bundle).fields, document.root(), "", 0));
  return walker.take_resources();
}

std::expected<ReplacedDocument, DictionaryResourceFailure> replace_dictionary_resources(
    const SchemaBundle& bundle, const Document& document,
    std::span<const DictionaryReplacement> replacements) {
  QUELT_ASSIGN_OR_RETURN(const std::vector<DictionaryResource> resources,
                         collect_dictionary_resources(bundle, document));
  if (replacements.size() != resources.size()) return shape_failure();
  std::map<std::uint64_t, const Document*> by_node;
  for (const DictionaryReplacement& replacement : replacements) {
    const bool matches = std::ranges::any_of(resources, [&](const DictionaryResource& resource) {
      return resource.node == replacement.node && resource.path == replacement.path &&
             resource.text == replacement.text;
    });
    if (!matches || !by_node.emplace(replacement.node, &replacement.dictionary).second) {
      return shape_failure();
    }
  }
  DocumentRebuilder rebuilder(by_node);
  QUELT_ASSIGN_OR_RETURN(const std::uint64_t root,
                         rebuilder.rebuild(document, document.root(), std::nullopt, 0));
  auto origins = rebuilder.take_origins();
  auto admitted = admit_document(rebuilder.take_nodes(), root);
  if (!admitted)
    return std::unexpected(
        DictionaryFailure{DictionaryFailure::AdmissionRefused{admitted.error()}});
  return ReplacedDocument{std::move(*admitted), std::move(origins)};
}

}  // namespace quelt
